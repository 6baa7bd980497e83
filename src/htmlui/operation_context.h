// OperationContext: everything a page operation works with, handed to every handler: the log,
// the install context with its property map, the logs offered to the error report, the transfer
// flags and codes that handlers share with worker threads, and (UI thread only) the window and
// the call that waits on the user.
//
// Ownership: created once per run by its owner (the framework, or a test on a fake machine) and
// held by shared_ptr. The operation table, every long-operation thread and the framework share
// it, so whatever a worker still uses outlives the window and the framework's teardown.
//
// Thread safety: logger, install context, properties, report logs, transfer flags and the
// ZipReporter side from any thread. window(), SetWindow(), Defer() and TakeDeferred() on the UI
// thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "support/install_context.h"
#include "support/logger.h"
#include "support/property_store.h"
#include "support/report_log_files.h"
#include "support/zip_reporter.h"

namespace launchweave::htmlui {

class PendingCall;
class WindowControl;

class OperationContext : public std::enable_shared_from_this<OperationContext> {
 public:
  // report_logs may be null: the context then keeps a list of its own.
  static std::shared_ptr<OperationContext> Create(std::shared_ptr<Logger> logger,
                                                  std::shared_ptr<InstallContext> install,
                                                  std::shared_ptr<ReportLogFiles> report_logs = {});
  ~OperationContext();
  OperationContext(const OperationContext&) = delete;
  OperationContext& operator=(const OperationContext&) = delete;

  Logger& logger() const { return *logger_; }
  InstallContext& install() const { return *install_; }
  PropertyStore& properties() const { return install_->properties(); }
  ReportLogFiles& report_logs() const { return *report_logs_; }

  void Debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void Error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // Set by "initDownloadSize" while it probes a resource's size: the transfer then stops as soon
  // as the size is known.
  void SetSizeProbe(bool value) { size_probe_.store(value); }
  bool size_probe() const { return size_probe_.load(); }
  // Set by "stopDownload", cleared by the download workers when they start.
  void SetStopRequested(bool value) { stop_requested_.store(value); }
  bool stop_requested() const { return stop_requested_.load(); }
  // The last installer code, untranslated, stored by installs and uninstalls; 0 before any.
  void SetLastInstallError(uint32_t code) { last_install_error_.store(code); }
  uint32_t last_install_error() const { return last_install_error_.load(); }

  // The reporter for extractions that the page follows: progress goes to "installCurrent" and
  // "installTotal" (PropertyStore::SetZipProgress), the last error code is kept in zip_error().
  zip::ZipReporter& zip_reporter() { return zip_reporter_; }
  int32_t zip_error() const { return zip_reporter_.error.load(); }
  void ClearZipError() { zip_reporter_.error.store(0); }

  // Long-operation threads that have started and not yet ended (StartLongOperation counts them).
  int running_threads() const { return running_threads_.load(); }
  void ThreadStarted() { running_threads_.fetch_add(1); }
  void ThreadEnded() { running_threads_.fetch_sub(1); }

  // UI thread: the main window while it exists, else null.
  WindowControl* window() const;
  void SetWindow(WindowControl* window);

  // UI thread, for a handler that waits on the user: Defer(), arrange to complete the returned
  // call later, return E_PENDING. The bridge takes the call with TakeDeferred() after the
  // handler returned.
  std::shared_ptr<PendingCall> Defer();
  std::shared_ptr<PendingCall> TakeDeferred();

 private:
  OperationContext(std::shared_ptr<Logger> logger, std::shared_ptr<InstallContext> install,
                   std::shared_ptr<ReportLogFiles> report_logs);

  const std::shared_ptr<Logger> logger_;
  const std::shared_ptr<InstallContext> install_;
  const std::shared_ptr<ReportLogFiles> report_logs_;
  std::atomic<bool> size_probe_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<uint32_t> last_install_error_{0};
  std::atomic<int> running_threads_{0};
  struct ZipProgress : zip::ZipReporter {
    explicit ZipProgress(PropertyStore& properties) : properties(properties) {}
    void Progress(uint32_t done, uint32_t total) override;
    void Error(int32_t code) override { error.store(code); }
    PropertyStore& properties;
    std::atomic<int32_t> error{0};
  };
  ZipProgress zip_reporter_;
  WindowControl* window_ = nullptr;
  std::shared_ptr<PendingCall> deferred_;
};

}  // namespace launchweave::htmlui
