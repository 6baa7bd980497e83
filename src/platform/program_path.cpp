/*
 * Resolves a program name to a path by walking the PATH entries in order and returning the first
 * regular file the process may execute.
 */
#include "platform/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace launchweave::platform {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to an executable regular file counts.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> FindProgramOnPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is returned unchecked, even when no such file exists.
  if (name.find('/') != std::string::npos) return name;
  const char* variable = std::getenv("PATH");
  std::string_view rest = variable != nullptr && *variable != '\0' ? variable : "/usr/bin:/bin";
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // "/usr/bin::/bin" yields "/usr/bin", "" and "/bin", and the empty entry is skipped.
    if (!folder.empty()) {
      std::string candidate(folder);
      candidate += '/';
      candidate += name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace launchweave::platform
