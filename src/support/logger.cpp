#include "support/logger.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

#include "platform/temp_folder.h"
#include "support/log_redaction.h"

namespace launchweave {
namespace {

void UtcNow(std::tm* utc, int* milliseconds) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t seconds = tv.tv_sec;
  gmtime_r(&seconds, utc);
  *milliseconds = static_cast<int>(tv.tv_usec / 1000);
}

}  // namespace

const char* LogLevelName(int level) {
  switch (level) {
    case kLogTrace:
      return "TRACE";
    case kLogError:
      return "ERROR";
    case kLogWarning:
      return "WARNING";
    case kLogDebug:
      return "DEBUG";
    default:
      return "";
  }
}

std::string Logger::FileNameFor(const std::tm& utc) {
  char name[64];
  std::snprintf(name, sizeof name, "installer_log_%4d%02d%02d%02d%02d%02d.txt", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return name;
}

std::string Logger::PrefixFor(const std::tm& utc, int milliseconds, int level) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%4d%02d%02d %02d:%02d:%02d %3d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds);
  return std::string("[") + stamp + " " + LogLevelName(level) + "] ";
}

Logger::Logger() {
  auto folder = platform::CreateUniqueTempFolder();
  if (!folder) return;
  folder_ = *folder;
  std::tm utc{};
  int ms = 0;
  UtcNow(&utc, &ms);
  path_ = folder_ + FileNameFor(utc);
  // "a+", not inherited by child processes.
  int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    file_ = fdopen(fd, "a+");
    if (file_ == nullptr) close(fd);
  }
}

Logger::~Logger() {
  Close();
  if (!folder_.empty()) platform::DeleteFolderTree(folder_);
}

bool Logger::is_open() const {
  std::lock_guard lock(close_mutex_);
  return file_ != nullptr;
}

void Logger::Close() {
  std::lock_guard lock(close_mutex_);
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

void Logger::WriteV(int level, const char* format, va_list args) {
  if (level > threshold_) return;
  std::tm utc{};
  int ms = 0;
  UtcNow(&utc, &ms);
  std::string line = PrefixFor(utc, ms, level);
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size > 0) {
    size_t start = line.size();
    line.resize(start + static_cast<size_t>(size) + 1);
    std::vsnprintf(line.data() + start, static_cast<size_t>(size) + 1, format, args);
    line.resize(start + static_cast<size_t>(size));
  }
  // The logs travel with error reports: no line may carry a download token.
  line = RedactSecrets(std::move(line));
  line += '\n';
  std::lock_guard lock(close_mutex_);
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void Logger::Write(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(level, format, args);
  va_end(args);
}

void Logger::Debug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(kLogDebug, format, args);
  va_end(args);
}

void Logger::Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(kLogError, format, args);
  va_end(args);
}

void Logger::Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(kLogTrace, format, args);
  va_end(args);
}

}  // namespace launchweave
