// One install, removal or repair as its UI and log see it: messages in Windows Installer's
// formats go to the external handler (through its filter) and to the log (through its mode),
// and the handler's cancel is remembered. Used on the installing thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "msi/msi.h"
#include "msi/platform_names.h"

namespace launchweave::msi {

struct UiSettings {
  int level = kUiDefault;
  InstallUiHandler handler = nullptr;
  uint32_t filter = 0;
  void* context = nullptr;
};

struct LogSettings {
  uint32_t mode = 0;
  std::string path;
  uint32_t attributes = 0;
};

class Session {
 public:
  Session(const UiSettings& ui, const LogSettings& log);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Each returns false once the handler has cancelled.
  bool Send(uint32_t type, const std::string& text);
  // "Action hh:mm:ss: Name. Description"
  bool ActionStart(const std::string& action, const std::string& description);
  bool ActionData(const std::string& text);
  // "1: 0 2: total 3: 0 4: 0"
  bool ProgressReset(int64_t total);
  // "1: 1 2: ticks 3: 0": ticks per action data message, not added to the total.
  bool ProgressActionInfo(int64_t ticks);
  // "1: 2 2: ticks"
  bool ProgressReport(int64_t ticks);

  // A failure the user should see: kMessageError to the handler, the log, stderr under a UI.
  void Error(const std::string& text);
  // Something skipped that the user should know of: kMessageWarning and a verbose line.
  void Warning(const std::string& text);
  // An engine detail line: the log only, with kLogModeVerbose (or kLogModeInfo).
  void Verbose(const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool cancelled() const { return cancelled_; }
  // Logging was asked for but the file cannot be opened (a missing folder).
  bool log_failed() const { return log_failed_; }

 private:
  void WriteLog(const std::string& line);

  UiSettings ui_;
  LogSettings log_settings_;
  FILE* log_ = nullptr;
  bool cancelled_ = false;
  bool log_failed_ = false;
};

}  // namespace launchweave::msi
