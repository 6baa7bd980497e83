/*
 * Writes the window program to a new owner-only file and builds its argument list. In the started
 * program, it also takes over the installer file named first on its command line.
 * AdoptInstallerFile stores that path in g_adopted, which AdoptedInstallerFile returns; it is
 * written once and read without locking.
 */
#include "platform/program_file.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace launchweave::platform {
namespace {

std::optional<std::string> g_adopted;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Retries after EINTR and carries on after partial writes; any other error returns false with
// errno as write left it.
bool WriteAll(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteProgramFile(const std::string& path, std::span<const unsigned char> bytes) {
  // O_CREAT with O_EXCL fails with EEXIST on any existing entry, a link included, so nothing is
  // ever written through one.
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (out < 0) return false;
  // The umask may have taken bits away; the owner must be able to run it.
  bool ok = fchmod(out, 0700) == 0 && WriteAll(out, bytes);
  // errno is taken before close and unlink, which could overwrite it; EIO is used when no earlier
  // step set it.
  const int saved = errno;
  ok = close(out) == 0 && ok;  // a full disk may show only here
  if (!ok) {
    // Removing the partial file leaves the name free for a later O_EXCL attempt.
    unlink(path.c_str());
    errno = saved != 0 ? saved : EIO;
  }
  return ok;
}

std::vector<std::string> WindowProgramArguments(const std::string& program,
                                                const std::string& installer_file, int argc,
                                                const char* const* argv) {
  std::vector<std::string> out{program, kInstallerFileOption + installer_file};
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

int AdoptInstallerFile(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) return argc;
  const std::string_view option(argv[1]);
  if (!option.starts_with(kInstallerFileOption)) return argc;
  std::string file(option.substr(std::strlen(kInstallerFileOption)));
  struct stat st {};
  if (file.empty() || file.front() != '/' || lstat(file.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return argc;
  }
  // Shifting down by one drops the option and moves the null end to argv[argc - 1].
  for (int i = 1; i < argc; ++i) argv[i] = argv[i + 1];  // argv[argc] is the null end
  g_adopted = std::move(file);
  // Tools that find the installer by name look for the installer file's name.
  prctl(PR_SET_NAME, BaseName(*g_adopted).c_str(), 0, 0, 0);
  return argc - 1;
}

std::optional<std::string> AdoptedInstallerFile() { return g_adopted; }

}  // namespace launchweave::platform
