/*
 * Appends one timestamped line per message to a log file named after the current UTC date. Trace
 * and Error go through WriteV, which formats the printf-style arguments and passes the text to
 * Verbatim. Verbatim checks enabled_ and threshold_, resolves the file with CurrentPath and builds
 * the line with LineFor. It then opens, appends to and closes the file for each line. When folder_
 * is empty, the platform temporary folder is used instead.
 */
#include "product/tracker_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "platform/temp_folder.h"

namespace launchweave::product {
namespace {

// Seconds and milliseconds come from one clock reading, so they agree. For example, 12345 ms since
// the epoch gives 345.
void UtcNow(std::tm* utc, int* milliseconds) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // gmtime_r fills the caller's tm, so threads never share gmtime's static buffer.
  gmtime_r(&seconds, utc);
  *milliseconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
}

}  // namespace

TrackerLog::TrackerLog(std::string folder) : folder_(std::move(folder)) {}

// tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900. %02d zero-pads day and month
// to two digits.
std::string TrackerLog::FileNameFor(const std::tm& utc) {
  char name[64];
  std::snprintf(name, sizeof name, "productanalytics_%02d%02d%4d.log", utc.tm_mday, utc.tm_mon + 1,
                utc.tm_year + 1900);
  return name;
}

std::string TrackerLog::LineFor(const std::tm& utc, int milliseconds, int level,
                                const std::string& message) {
  char stamp[64];
  // %3d pads milliseconds with spaces, not zeros: 7 becomes "  7" and 45 becomes " 45".
  std::snprintf(stamp, sizeof stamp, "[%4d%02d%02d %02d:%02d:%02d %3d %s] ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds,
                LogLevelName(level));
  return stamp + message + "\n";
}

// An empty result means no folder is known; Verbatim then writes nothing.
std::string TrackerLog::CurrentPath() const {
  std::string folder = folder_;
  if (folder.empty()) folder = platform::TempPath().value_or("");
  if (folder.empty()) return {};
  // A folder given without a trailing slash gets one, so "/tmp" and "/tmp/" give the same path.
  if (folder.back() != '/') folder += '/';
  std::tm utc{};
  int milliseconds = 0;
  UtcNow(&utc, &milliseconds);
  return folder + FileNameFor(utc);
}

void TrackerLog::Verbatim(int level, const std::string& text) {
  // A level above threshold_ is dropped before any clock reading or file access.
  if (!enabled_ || level > threshold_) return;
  std::tm utc{};
  int milliseconds = 0;
  UtcNow(&utc, &milliseconds);
  const std::string path = CurrentPath();
  if (path.empty()) return;
  const std::string line = LineFor(utc, milliseconds, level, text);
  // The temporary folder may be shared: never through a link, never into someone else's file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A failed open drops the line silently; logging never reports its own errors.
  if (fd < 0) return;
  struct stat info;
  // O_CREAT also opens an existing file, so this rejects one that is not a regular file or is
  // owned by another user.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  // One write per line: lines of several threads never interleave.
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

// Formats in two passes. The first vsnprintf, on a copy because a va_list can be consumed only
// once, measures the length. Then "%d" with 42 gives length 2, a 3-byte buffer for the terminator,
// and a resize back to 2.
void TrackerLog::WriteV(int level, const char* format, va_list args) {
  if (!enabled_ || level > threshold_) return;
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative length is an encoding error; nothing is written.
  if (length < 0) return;
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  Verbatim(level, text);
}

void TrackerLog::Trace(const char* format, ...) {
  va_list args;
  // va_start and va_end bracket WriteV, which uses args only within this call.
  va_start(args, format);
  WriteV(kLogTrace, format, args);
  va_end(args);
}

void TrackerLog::Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(kLogError, format, args);
  va_end(args);
}

}  // namespace launchweave::product
