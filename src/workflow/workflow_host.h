// What the long operations of the install workflow share: the operation context (log,
// properties, transfer flags, ZIP progress, last installer code), the reset counter of the
// Windows Installer message handler, and the two waits on the outside world that tests replace:
// the pause between download attempts and the connection check.
//
// Ownership: the workflow's tables capture it by shared_ptr, and each worker thread holds it (and
// so the context) until it ends. Thread safety: any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "htmlui/operation.h"
#include "htmlui/operation_context.h"
#include "workflow/install_stop.h"

namespace launchweave::workflow {

struct WorkflowOptions {
  // The pause between download attempts; sleeps for the given time when empty.
  std::function<void(std::chrono::milliseconds)> retry_pause;
  // Whether a connection to the URL's server can be made; CheckConnection when empty.
  std::function<bool(const std::string& url)> check_connection;
  // The installer's stop, which the entry point requests on Ctrl-C or a termination request and
  // then waits on; a host of its own when empty.
  std::shared_ptr<InstallStop> install_stop;
};

class WorkflowHost {
 public:
  // context: never null; the context of the table the workflow's operations are registered on.
  explicit WorkflowHost(std::shared_ptr<htmlui::OperationContext> context,
                        WorkflowOptions options = {});

  htmlui::OperationContext& context() const { return *context_; }
  PropertyStore& properties() const { return context_->properties(); }
  Logger* logger() const { return &context_->logger(); }

  void RetryPause(std::chrono::milliseconds duration);
  bool CheckConnection(const std::string& url);

  // The product's identity and framework key from the install context.
  std::string ProductId() const { return context_->install().GetProductId(); }
  std::string FrameworkKey() const { return context_->install().framework_key(); }

  InstallStop& install_stop() const { return *install_stop_; }

  // Reset messages the Windows Installer handler has seen in the current install.
  std::atomic<int> msi_reset_count{0};

 private:
  const std::shared_ptr<htmlui::OperationContext> context_;
  WorkflowOptions options_;
  const std::shared_ptr<InstallStop> install_stop_;
};

}  // namespace launchweave::workflow
