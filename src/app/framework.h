// The framework object: owner of every long-lived service of the installer instance.
// Created and destroyed by the entry point on the main thread; members are created in the order
// they are declared and destroyed in the reverse order. The logger, the install context and the
// operation context are shared with the operation table and its worker threads, so a worker
// that outlives the framework keeps what it uses (the log is closed at the teardown, and later
// lines are dropped).
#pragma once

#include <memory>

#include "support/install_context.h"
#include "support/logger.h"
#include "support/report_log_files.h"

namespace launchweave {

namespace platform {
class SingleInstanceLock;
}
namespace htmlui {
class UiBundle;
class HtmlExternal;
class OperationContext;
}  // namespace htmlui
namespace services {
class Analytics;
}

struct Framework {
  Framework();
  ~Framework();  // defined with the framework's creation, where every member type is complete
  Framework(const Framework&) = delete;
  Framework& operator=(const Framework&) = delete;

  std::shared_ptr<Logger> logger;
  std::shared_ptr<InstallContext> context;
  std::unique_ptr<htmlui::UiBundle> bundle;
  std::shared_ptr<ReportLogFiles> report_logs;
  std::unique_ptr<services::Analytics> analytics;
  std::shared_ptr<htmlui::OperationContext> operations;
  std::shared_ptr<htmlui::HtmlExternal> external;
  std::unique_ptr<platform::SingleInstanceLock> mutex;
};

}  // namespace launchweave
