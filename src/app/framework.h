// The framework object: owner of every long-lived service of the installer instance.
// Created and destroyed by the entry point on the main thread; members are created in the order
// they are declared and destroyed in the reverse order (the logger last).
#pragma once

#include <memory>

#include "app/install_context.h"
#include "support/logger.h"

namespace launchweave {

namespace platform {
class SingleInstanceLock;
}
namespace htmlui {
class UiBundle;
class HtmlExternal;
}  // namespace htmlui
namespace services {
class Analytics;
}

struct Framework {
  Framework();
  ~Framework();  // defined with the framework's creation, where every member type is complete
  Framework(const Framework&) = delete;
  Framework& operator=(const Framework&) = delete;

  std::unique_ptr<Logger> logger;
  std::unique_ptr<InstallContext> context;
  std::unique_ptr<htmlui::UiBundle> bundle;
  std::unique_ptr<services::Analytics> analytics;
  std::unique_ptr<platform::SingleInstanceLock> mutex;
};

// The framework's DEBUG and ERROR shortcuts; they do nothing without a framework or logger.
void FrameworkDebug(Framework* framework, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void FrameworkError(Framework* framework, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace launchweave
