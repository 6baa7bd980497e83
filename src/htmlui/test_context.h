// Tests: the real services an operation works with, on whatever fake machine the test has set up
// (LAUNCHWEAVE_ROOT and TMPDIR must be set before Make, since the install context reads the
// registry when it is built).
#pragma once

#include <memory>

#include "htmlui/operation_context.h"

namespace launchweave::htmlui {

struct TestContext {
  void Make() {
    logger = std::make_shared<Logger>();
    context = std::make_shared<InstallContext>();
    operations = OperationContext::Create(logger, context);
  }

  std::shared_ptr<Logger> logger;
  std::shared_ptr<InstallContext> context;
  std::shared_ptr<OperationContext> operations;
};

}  // namespace launchweave::htmlui
