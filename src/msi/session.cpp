/*
 * Carries one session's messages. The constructor opens the log, appending or truncating by the
 * log attributes, and writes a start line. The destructor writes a stop line and closes the file.
 * Send is the one path every message takes: to the log when the log mode has the message kind, and
 * to the handler when its filter has it. The other methods only build Windows Installer's text
 * formats and pass them to Send. Once a handler answers cancel or abort, that holds for the rest
 * of the session.
 */
#include "msi/session.h"

#include <sys/time.h>

#include <cinttypes>
#include <cstdarg>
#include <ctime>

#include "platform/text.h"

namespace launchweave::msi {
namespace {

// The wall clock broken down in UTC, not local time; milliseconds come from the same reading, so
// 123456 µs gives 123.
std::tm UtcNow(int* milliseconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  if (milliseconds != nullptr) *milliseconds = static_cast<int>(now.tv_usec / 1000);
  return utc;
}

}  // namespace

Session::Session(const UiSettings& ui, const LogSettings& log) : ui_(ui), log_settings_(log) {
  // Logging needs both a nonzero mode and a path; log_failed_ is set only when both were given and
  // fopen failed, so asking for no log is not a failure.
  if (log.mode != 0 && !log.path.empty()) {
    log_ = std::fopen(log.path.c_str(), (log.attributes & kLogAttributesAppend) ? "a" : "w");
    log_failed_ = log_ == nullptr;
  }
  if (log_ != nullptr) {
    std::tm t = UtcNow(nullptr);
    WriteLog(
        FormatString("=== Logging started: %04d-%02d-%02d  %02d:%02d:%02d ===", t.tm_year + 1900,
                     t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec));
  }
}

Session::~Session() {
  if (log_ == nullptr) return;
  std::tm t = UtcNow(nullptr);
  WriteLog(FormatString("=== Logging stopped: %04d-%02d-%02d  %02d:%02d:%02d ===", t.tm_year + 1900,
                        t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec));
  std::fclose(log_);
}

void Session::WriteLog(const std::string& line) {
  if (log_ == nullptr) return;
  std::fprintf(log_, "%s\n", line.c_str());
  std::fflush(log_);
}

bool Session::Send(uint32_t type, const std::string& text) {
  // The message kind is the top byte; the lower bits stay in type for the handler. Progress text
  // is never logged, whatever the mode.
  uint32_t kind = type & 0xFF000000u;
  if (!text.empty() && kind != kMessageProgress && (log_settings_.mode & LogModeOf(kind)) != 0) {
    WriteLog(text);
  }
  int answer = 0;
  if (ui_.handler != nullptr && (ui_.filter & LogModeOf(kind)) != 0) {
    answer = ui_.handler(ui_.context, type, text.c_str());
  }
  if (answer == kIdCancel || answer == kIdAbort) {
    // The cancel line is written once, on the first cancelling answer.
    if (!cancelled_) WriteLog("MSI: the installation was cancelled by the user interface");
    cancelled_ = true;
  }
  // Without an external answer the internal UI shows errors, unless it is silenced.
  int level = ui_.level & 0x0F;
  // Only errors and fatal exits reach stderr, and only the low four bits of the level are compared
  // with kUiNone.
  if (answer == 0 && (kind == kMessageError || kind == kMessageFatalExit) && level != kUiNone) {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  return !cancelled_;
}

bool Session::ActionStart(const std::string& action, const std::string& description) {
  std::tm t = UtcNow(nullptr);
  return Send(kMessageActionStart,
              FormatString("Action %02d:%02d:%02d: %s. %s", t.tm_hour, t.tm_min, t.tm_sec,
                           action.c_str(), description.c_str()));
}

bool Session::ActionData(const std::string& text) { return Send(kMessageActionData, text); }

bool Session::ProgressReset(int64_t total) {
  return Send(kMessageProgress, FormatString("1: 0 2: %" PRId64 " 3: 0 4: 0", total));
}

bool Session::ProgressActionInfo(int64_t ticks) {
  return Send(kMessageProgress, FormatString("1: 1 2: %" PRId64 " 3: 0", ticks));
}

bool Session::ProgressReport(int64_t ticks) {
  return Send(kMessageProgress, FormatString("1: 2 2: %" PRId64, ticks));
}

void Session::Error(const std::string& text) { Send(kMessageError, "Error: " + text); }

void Session::Warning(const std::string& text) {
  Send(kMessageWarning, "Warning: " + text);
  // When the log mode already takes warnings, Send has written the line, so the verbose copy is
  // added only otherwise.
  if ((log_settings_.mode & LogModeOf(kMessageWarning)) == 0) Verbose("Warning: %s", text.c_str());
}

void Session::Verbose(const char* format, ...) {
  if (log_ == nullptr || (log_settings_.mode & (kLogModeVerbose | kLogModeInfo)) == 0) return;
  va_list args;
  va_start(args, format);
  char buffer[2048];
  // Output longer than 2047 bytes is cut at that length.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  int ms = 0;
  std::tm t = UtcNow(&ms);
  WriteLog(
      FormatString("MSI (s) [%02d:%02d:%02d:%03d]: %s", t.tm_hour, t.tm_min, t.tm_sec, ms, buffer));
}

}  // namespace launchweave::msi
