/*
 * Lists the base folders where a private program folder may be made, and makes one in a given
 * base. ProgramFolderBases fixes the order of the bases and each base's flags. CreateProgramFolder
 * makes the base when asked, checks a personal base's owner, mode and type, and refuses a noexec
 * file system. It then hands the base to CreateUniqueFolderIn along with why.
 */
#include "platform/program_folder.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/state_root.h"
#include "platform/temp_folder.h"

namespace launchweave::platform {
namespace {

std::string WithSlash(std::string path) {
  // An empty path stays empty rather than becoming "/".
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// Why a personal base cannot hold our programs, or nullopt when it can.
std::optional<std::string> PersonalFolderProblem(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return path + " is a link";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != geteuid()) return path + " belongs to another account";
  // The mode must be exactly 0700: 0750 fails, and so does 0500.
  if ((st.st_mode & 07777) != 0700) return path + " is open to other accounts";
  return std::nullopt;
}

}  // namespace

std::vector<ProgramFolderBase> ProgramFolderBases(const std::string& installer_folder) {
  std::vector<ProgramFolderBase> bases;
  if (auto temp = TempPath()) bases.push_back({*temp, false});
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') bases.push_back({WithSlash(runtime), true, false});
  // Only the state root's folder is both personal and made when missing.
  bases.push_back({WithSlash((StateRoot() / "Temp").string()), true, true});
  if (!installer_folder.empty()) bases.push_back({WithSlash(installer_folder), false, false});
  return bases;
}

std::optional<std::string> CreateProgramFolder(const ProgramFolderBase& base, std::string* why) {
  auto fail = [why](std::string reason) -> std::optional<std::string> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  // The trailing slash is dropped for lstat and mkdir, but a base of "/" is kept as it is.
  const std::string path = base.path.size() > 1 && base.path.back() == '/'
                               ? base.path.substr(0, base.path.size() - 1)
                               : base.path;
  if (base.make_if_missing) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code error;
    // create_directories reports true only when it made something, and only the immediate parent
    // gets the chmod; mkdir failing with EEXIST on an existing folder is ignored.
    if (std::filesystem::create_directories(parent, error)) chmod(parent.c_str(), 0700);
    if (mkdir(path.c_str(), 0700) == 0) chmod(path.c_str(), 0700);  // whatever the umask took
  }
  if (base.personal) {
    if (auto problem = PersonalFolderProblem(path)) return fail(*problem);
  }
  struct statvfs fs {};
  if (statvfs(path.c_str(), &fs) != 0) return fail(path + ": " + std::strerror(errno));
  if ((fs.f_flag & ST_NOEXEC) != 0) return fail(path + " is on a file system mounted noexec");
  return CreateUniqueFolderIn(path, why);
}

}  // namespace launchweave::platform
