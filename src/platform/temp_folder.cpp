#include "platform/temp_folder.h"

#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace launchweave::platform {
namespace {

constexpr size_t kMaxPath = 260;

bool IsOwnPrivateFolder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

std::optional<std::string> TempPath() {
  const char* env = std::getenv("TMPDIR");
  std::string path = (env != nullptr && *env != '\0') ? env : "/tmp";
  if (path.back() != '/') path += '/';
  if (path.size() >= kMaxPath - 1) return std::nullopt;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return path;
}

unsigned int TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  auto ms = static_cast<unsigned long long>(ts.tv_sec) * 1000ULL +
            static_cast<unsigned long long>(ts.tv_nsec) / 1000000ULL;
  return static_cast<unsigned int>(ms);
}

std::optional<std::string> CreateUniqueTempFolder() {
  auto base = TempPath();
  if (!base) return std::nullopt;
  unsigned int number = TickCount();
  // mkdir fails on any existing entry, folder or link, so a taken name is simply skipped.
  for (int attempt = 0; attempt < 100000; ++attempt, ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "%x", number);
    std::string candidate = *base + name;
    if (mkdir(candidate.c_str(), 0700) == 0) {
      if (!IsOwnPrivateFolder(candidate)) return std::nullopt;
      return candidate + "/";
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> GetNamedTempFolder(const std::string& name) {
  auto base = TempPath();
  if (!base) return std::nullopt;
  std::string folder = *base + name;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!IsOwnPrivateFolder(folder)) return std::nullopt;
  return folder + "/";
}

bool DeleteFolderTree(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // removes links themselves, never their targets
  return !ec && lstat(path.c_str(), &st) != 0;
}

}  // namespace launchweave::platform
