// Tests: the real services an operation works with, on whatever fake machine the test has set up
// (LAUNCHWEAVE_ROOT and TMPDIR must be set before Make, since the install context reads the
// registry when it is built).
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "htmlui/operation_context.h"

namespace launchweave::htmlui {

struct TestContext {
  void Make() {
    logger = std::make_shared<Logger>();
    context = std::make_shared<InstallContext>();
    operations = OperationContext::Create(logger, context);
  }

  // Waits until every long-operation thread started on the context has ended; false after the
  // limit. A test ends only then, so no worker of it runs on into the next test or the exit.
  bool WaitForThreads(std::chrono::seconds limit = std::chrono::seconds(30)) const {
    if (!operations) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (operations->running_threads() > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::shared_ptr<Logger> logger;
  std::shared_ptr<InstallContext> context;
  std::shared_ptr<OperationContext> operations;
};

}  // namespace launchweave::htmlui
