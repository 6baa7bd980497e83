// The product-analytics tracker's own log: "productanalytics_DDMMYYYY.log" (UTC date) in the
// user's temporary folder, one line per message, the file opened for each line and closed
// again. Line: "[YYYYMMDD hh:mm:ss mmm LEVEL] message" with the milliseconds right-aligned in 3.
// A message is written only while logging is on and its level is within the threshold (0 before
// the tracker is initialised, 2 afterwards: TRACE and ERROR lines).
//
// Thread safety: any thread; each line is one append.
#pragma once

#include <atomic>
#include <ctime>
#include <string>

#include "support/logger.h"

namespace launchweave::product {

class TrackerLog {
 public:
  // folder: where the file goes (with or without a trailing "/"); empty: the temporary folder.
  explicit TrackerLog(std::string folder = {});

  void set_enabled(bool enabled) { enabled_ = enabled; }
  void set_threshold(int threshold) { threshold_ = threshold; }
  bool enabled() const { return enabled_; }

  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes text as it stands, never as a format.
  void Verbatim(int level, const std::string& text);

  // The file of today (UTC).
  std::string CurrentPath() const;
  static std::string FileNameFor(const std::tm& utc);
  static std::string LineFor(const std::tm& utc, int milliseconds, int level,
                             const std::string& message);

 private:
  void WriteV(int level, const char* format, va_list args);

  std::string folder_;
  std::atomic<bool> enabled_{false};
  std::atomic<int> threshold_{kLogNone};
};

}  // namespace launchweave::product
