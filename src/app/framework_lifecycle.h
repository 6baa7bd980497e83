// Creation, run and destruction of the framework: the spine of the installer instance.
// Main thread only.
#pragma once

#include <memory>

#include "app/framework.h"
#include "htmlui/external_methods.h"

namespace launchweave {

inline constexpr char kMutexName[] = "AldmereLaunchWeave";

// Steps F2 to F5: the single-instance mutex (a second instance asks the first to come forward
// and gets nullptr), the logger, the context, the bundle, the analytics client, the external
// object. nullptr means this process has done its job.
std::unique_ptr<Framework> CreateFramework();

struct RunOptions {
  bool automation = false;  // "--automation": WebKitWebDriver may drive the window
};

// Steps R1 to R4: dispatch table, progress reset, resource location, start report, the window
// until it closes, final status, finish report, error report, log copy and ZIP-folder clean-up.
void RunFramework(Framework& framework, htmlui::ExternalMethods& methods,
                  const RunOptions& options);

// Steps D1 to D3. Returns the exit code the process should end with.
int DestroyFramework(std::unique_ptr<Framework> framework);

}  // namespace launchweave
