#include "platform/private_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace launchweave::platform {

bool CreatePrivateFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  // Walk up to the first folder that exists, then create downwards.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path current = folder;
  struct stat st {};
  while (!current.empty() && lstat(current.c_str(), &st) != 0 && errno == ENOENT) {
    missing.push_back(current);
    if (current == current.parent_path()) break;
    current = current.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), kPrivateFolderMode) == 0) {
      // mkdir's mode went through the umask: a umask of 0277 would leave 0500.
      chmod(it->c_str(), kPrivateFolderMode);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreatePrivateFile(const std::filesystem::path& file) {
  UniqueFd fd(
      open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!fd) return false;
  fchmod(fd.get(), kPrivateFileMode);  // the umask may have taken the owner's bits
  return true;
}

void RestrictToOwner(const std::filesystem::path& file) {
  // O_PATH: closing any other descriptor of a file drops this process's POSIX locks on it, and
  // SQLite holds such locks on the hive while it is open.
  UniqueFd fd(open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return;
  if ((st.st_mode & 07777) == kPrivateFileMode) return;
  std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  chmod(self.c_str(), kPrivateFileMode);
}

}  // namespace launchweave::platform
