/*
 * Builds the shared per-run context and carries its logging and UI-thread state. Create refuses a
 * missing logger or install context and supplies an empty report-log list when none is given. The
 * constructor wires the zip reporter to the install context's property store, so install_ must be
 * declared before zip_reporter_. Debug and Error forward printf-style arguments to the logger at
 * their levels. Defer and TakeDeferred pass one pending call from a handler to the bridge.
 */
#include "htmlui/operation_context.h"

#include <cstdarg>
#include <utility>

#include "htmlui/pending_call.h"
#include "htmlui/ui_thread.h"

namespace launchweave::htmlui {

std::shared_ptr<OperationContext> OperationContext::Create(
    std::shared_ptr<Logger> logger, std::shared_ptr<InstallContext> install,
    std::shared_ptr<ReportLogFiles> report_logs) {
  if (!logger || !install) return nullptr;
  if (!report_logs) report_logs = std::make_shared<ReportLogFiles>();
  // Plain new, because make_shared cannot reach the private constructor.
  return std::shared_ptr<OperationContext>(
      new OperationContext(std::move(logger), std::move(install), std::move(report_logs)));
}

OperationContext::OperationContext(std::shared_ptr<Logger> logger,
                                   std::shared_ptr<InstallContext> install,
                                   std::shared_ptr<ReportLogFiles> report_logs)
    : logger_(std::move(logger)),
      install_(std::move(install)),
      report_logs_(std::move(report_logs)),
      zip_reporter_(install_->properties()) {}

OperationContext::~OperationContext() = default;

void OperationContext::Debug(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  logger_->WriteV(kLogDebug, format, args);
  va_end(args);
}

void OperationContext::Error(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  logger_->WriteV(kLogError, format, args);
  va_end(args);
}

void OperationContext::ZipProgress::Progress(uint32_t done, uint32_t total) {
  properties.SetZipProgress(done, total);
}

WindowControl* OperationContext::window() const {
  CheckUiThread("OperationContext::window");
  return window_;
}

void OperationContext::SetWindow(WindowControl* window) {
  CheckUiThread("OperationContext::SetWindow");
  window_ = window;
}

std::shared_ptr<PendingCall> OperationContext::Defer() {
  CheckUiThread("OperationContext::Defer");
  // A second Defer before TakeDeferred replaces the first call; only one is kept.
  deferred_ = std::make_shared<PendingCall>();
  return deferred_;
}

std::shared_ptr<PendingCall> OperationContext::TakeDeferred() {
  CheckUiThread("OperationContext::TakeDeferred");
  // This leaves deferred_ empty, so a later handler that does not defer yields null here.
  return std::exchange(deferred_, {});
}

}  // namespace launchweave::htmlui
