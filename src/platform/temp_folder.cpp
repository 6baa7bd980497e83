/*
 * Makes, finds and removes temporary folders in a shared temporary folder. CreateUniqueFolderIn
 * makes a 0700 folder under a new tick-plus-random name. PlaceMarker then creates a marker file
 * inside it, locks the marker with flock and keeps its descriptor in a process-wide map, so the
 * lock lasts until DeleteFolderTree erases the entry or the process ends.
 * CleanAbandonedTempFolders scans TempPath() for hexadecimal names and, through ClaimAbandoned,
 * removes only folders whose marker passes the ownership and content checks and can still be
 * locked. Threads share the map under g_markers_mutex.
 */
#include "platform/temp_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace launchweave::platform {
namespace {

// TempPath accepts a path, trailing slash included, only while it is shorter than kMaxPath - 1,
// i.e. at most 258 characters.
constexpr size_t kMaxPath = 260;
constexpr int kMaxNameAttempts = 1000;
// ClaimAbandoned compares only this text, without its terminating zero, so the process id written
// after it never matters.
constexpr char kMarkerText[] = "launchweave temporary folder\n";

// The markers of the folders this process made, locked until the folder is deleted or the
// process ends (the kernel drops the lock with the last descriptor).
std::mutex g_markers_mutex;
std::map<std::string, UniqueFd>& Markers() {
  // Allocated and never destroyed, so the descriptors and their locks are not closed by static
  // destruction and last until the process exits.
  static auto* markers = new std::map<std::string, UniqueFd>();
  return *markers;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Creates and locks the marker; the lock comes before the text, so a folder whose marker has
// the text is never taken for abandoned while its maker runs.
bool PlaceMarker(const std::string& folder) {
  // O_EXCL refuses a marker that already exists, and O_NOFOLLOW refuses a link in its place.
  UniqueFd marker(open((folder + "/" + kTempFolderMarker).c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!marker || flock(marker.get(), LOCK_EX | LOCK_NB) != 0) return false;
  std::string text = kMarkerText + std::to_string(getpid()) + "\n";
  if (write(marker.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return false;
  }
  std::lock_guard lock(g_markers_mutex);
  // Keyed by the folder path without a trailing slash, the form that DeleteFolderTree erases.
  Markers()[folder] = std::move(marker);
  return true;
}

bool IsHexName(const char* name) {
  size_t n = std::strlen(name);
  // A unique name is the tick in 1 to 8 hex digits plus 16 random ones, so 17 to 24 lower-case hex
  // characters; tick 0x3e8 gives 19.
  return n > 16 && n <= 24 && std::strspn(name, "0123456789abcdef") == n;
}

// The marker of a folder in base when the folder is provably ours and nobody holds the marker:
// returned locked, so that nobody else cleans or reuses it meanwhile.
UniqueFd ClaimAbandoned(int base, const char* name) {
  struct stat st {};
  // Judged on the entry itself, not on a link target: a link, another account's folder, or
  // permission bits other than exactly 0700 leave it alone.
  if (fstatat(base, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != geteuid() || (st.st_mode & 07777) != 0700) {
    return UniqueFd();
  }
  UniqueFd folder(openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return UniqueFd();
  UniqueFd marker(openat(folder.get(), kTempFolderMarker, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!marker || fstat(marker.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    return UniqueFd();
  }
  char text[sizeof kMarkerText - 1];
  if (pread(marker.get(), text, sizeof text, 0) != static_cast<ssize_t>(sizeof text) ||
      std::memcmp(text, kMarkerText, sizeof text) != 0) {
    return UniqueFd();
  }
  // flock locks taken through separate opens conflict even inside one process, so folders this
  // process still holds are skipped too.
  if (flock(marker.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();  // its owner still runs
  // Returned still locked; the caller keeps it open while it removes the folder.
  return marker;
}

bool IsOwnPrivateFolder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

std::optional<std::string> TempPath() {
  const char* env = std::getenv("TMPDIR");
  std::string path = (env != nullptr && *env != '\0') ? env : "/tmp";
  // The path always has a last character to read here, because an empty TMPDIR falls back to /tmp.
  if (path.back() != '/') path += '/';
  // The limit includes the trailing slash: 258 characters with it pass, 259 do not.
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
  // Keeps the low 32 bits, so the value wraps to zero about every 49.7 days.
  return static_cast<unsigned int>(ms);
}

std::optional<std::string> CreateUniqueTempFolder(std::string* why) {
  auto base = TempPath();
  if (!base) {
    const char* env = std::getenv("TMPDIR");
    if (why != nullptr) {
      *why = std::string("no usable temporary folder (TMPDIR=") + (env ? env : "") +
             "): missing, not a folder, or 259 characters or longer";
    }
    return std::nullopt;
  }
  return CreateUniqueFolderIn(*base, why);
}

std::optional<std::string> CreateUniqueFolderIn(const std::string& base_folder, std::string* why) {
  // Every failure passes through here, so *why is written only when the caller gave it.
  auto fail = [why](std::string reason) -> std::optional<std::string> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  const std::string base =
      base_folder.empty() || base_folder.back() == '/' ? base_folder : base_folder + "/";
  // Read once: all attempts share this prefix and differ only in the random part.
  const unsigned int tick = TickCount();
  // mkdir fails on any existing entry, folder or link, so a taken name is simply skipped. The
  // random part makes a taken name a coincidence, not something another account can arrange.
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    unsigned long long random = 0;
    if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return fail(std::string("no random numbers for a temporary name: ") + std::strerror(errno));
    }
    char name[32];
    // The tick is unpadded and the random part is padded to 16 digits: tick 0x3e8 with random 0x2a
    // gives 3e8000000000000002a. At most 24 digits plus the terminator fit the buffer.
    std::snprintf(name, sizeof name, "%x%016llx", tick, random);
    std::string candidate = base + name;
    if (mkdir(candidate.c_str(), 0700) == 0) {
      chmod(candidate.c_str(), 0700);  // whatever the umask took away
      // lstat refuses a link that replaced the new entry, and the owner must be this effective
      // user.
      if (!IsOwnPrivateFolder(candidate))
        return fail("temporary folder " + candidate + " is not ours");
      if (!PlaceMarker(candidate)) {
        // A folder without its marker is removed rather than left behind.
        DeleteFolderTree(candidate);
        return fail("cannot mark temporary folder " + candidate + ": " + std::strerror(errno));
      }
      return candidate + "/";
    }
    // Only a taken name is retried; any other mkdir error, such as a missing or unwritable base,
    // ends the search at once.
    if (errno != EEXIST) {
      return fail("cannot create a folder in " + base + ": " + std::strerror(errno));
    }
  }
  return fail("no free temporary name in " + base + " after " + std::to_string(kMaxNameAttempts) +
              " tries: every name tried was taken");
}

bool IsPrivateUniqueFolder(const std::string& folder) {
  const std::string path = WithoutTrailingSlash(folder);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 07777) != 0700) {
    return false;
  }
  const std::string marker = path + "/" + kTempFolderMarker;
  // The marker is checked only by type and owner; unlike ClaimAbandoned this neither reads its
  // text nor tries its lock.
  return lstat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

int CleanAbandonedTempFolders(
    const std::function<void(const std::string& folder)>& before_removal) {
  auto base = TempPath();
  if (!base) return 0;
  UniqueFd base_fd(open(base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return 0;
  std::vector<std::string> names;
  // The stream reads from a duplicate descriptor, so closedir leaves base_fd open for the lookups
  // below. Names are all collected before any folder is removed.
  if (DIR* dir = fdopendir(fcntl(base_fd.get(), F_DUPFD_CLOEXEC, 0))) {
    while (dirent* entry = readdir(dir)) {
      if (IsHexName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  int removed = 0;
  for (const auto& name : names) {
    UniqueFd marker = ClaimAbandoned(base_fd.get(), name.c_str());
    // The claimed marker stays locked until the end of this iteration, covering both
    // before_removal and the removal.
    if (!marker) continue;
    const std::string folder = *base + name + "/";
    if (before_removal) before_removal(folder);
    std::error_code ec;
    std::filesystem::remove_all(*base + name, ec);  // never follows links
    // A folder counts only when remove_all reports no error.
    if (!ec) ++removed;
  }
  return removed;
}

std::optional<std::string> GetNamedTempFolder(const std::string& name) {
  auto base = TempPath();
  if (!base) return std::nullopt;
  std::string folder = *base + name;
  // An existing entry is accepted here and left to IsOwnPrivateFolder, which refuses a link or
  // another account's folder but does not check the mode.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!IsOwnPrivateFolder(folder)) return std::nullopt;
  return folder + "/";
}

bool DeleteFolderTree(const std::string& folder) {
  std::string path = WithoutTrailingSlash(folder);
  if (path.empty()) return false;
  {
    std::lock_guard lock(g_markers_mutex);
    // Dropping the map entry gives up this process's marker lock before the folder is removed.
    Markers().erase(path);
  }
  struct stat st {};
  // A link or a plain file at that path gives false and is left in place.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // removes links themselves, never their targets
  // True only when remove_all reported no error and the path no longer exists.
  return !ec && lstat(path.c_str(), &st) != 0;
}

}  // namespace launchweave::platform
