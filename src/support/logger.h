// The installer log: one file per installer instance in a private temporary folder, one line per
// call with a UTC time stamp and the level name, flushed at once. Registered secrets (download
// tokens, log_redaction.h) are blanked in every line. Writes are lock-free: each
// line is one write to the stream, which the C runtime serialises.
//
// Thread safety: Write may be called from any thread; Close and destruction only on the thread
// that owns the logger, after workers that log have been told to stop.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace launchweave {

enum LogLevel { kLogNone = 0, kLogTrace = 1, kLogError = 2, kLogWarning = 3, kLogDebug = 4 };

const char* LogLevelName(int level);

class Logger {
 public:
  // Creates the private folder and opens the file; with no temporary folder logging is off.
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Write(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void WriteV(int level, const char* format, va_list args);
  void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Closes the file; later writes are dropped. The file stays until destruction.
  void Close();

  const std::string& path() const { return path_; }
  const std::string& folder() const { return folder_; }
  bool is_open() const;

  // Log file name for a creation time: "installer_log_YYYYMMDDhhmmss.txt".
  static std::string FileNameFor(const std::tm& utc);
  // Line prefix for a time: "[YYYYMMDD hh:mm:ss mmm LEVEL] ", milliseconds right-aligned in 3.
  static std::string PrefixFor(const std::tm& utc, int milliseconds, int level);

 private:
  std::string path_;
  std::string folder_;
  int threshold_ = kLogDebug;
  mutable std::mutex close_mutex_;  // guards file_ against Close racing a write
  FILE* file_ = nullptr;
};

}  // namespace launchweave
