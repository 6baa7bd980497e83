// Creation, run and destruction of the framework: the spine of the installer instance.
// Main thread only.
#pragma once

#include <chrono>
#include <memory>

#include "app/framework.h"
#include "htmlui/external_methods.h"
#include "workflow/install_stop.h"

namespace launchweave {

inline constexpr char kMutexName[] = "AldmereLaunchWeave";

// The single-instance mutex (a second instance asks the first to come forward and gets
// nullptr), the logger, the context with the machine identifier, the bundle, the analytics
// client, the operation context and the external object. nullptr means this process has done
// its job.
std::unique_ptr<Framework> CreateFramework();

// The same services for a process that shows no window and holds no single-instance lock (tests
// of the whole table): logger, context, analytics and the operation context, on whatever state
// root the environment names.
std::unique_ptr<Framework> CreateHeadlessFramework();

struct RunOptions {
  bool automation = false;  // "--automation": WebKitWebDriver may drive the window
  // The stop of the installs that a stop signal closing the window requests and waits on.
  std::shared_ptr<workflow::InstallStop> install_stop;
};

// How long a stop signal's run waits for the package that installs to end (roll back, or end
// its program) before it records the final status. A package still running after it is left to
// finish in its own time; the engine's journal completes or undoes it at its next run.
inline constexpr std::chrono::seconds kInstallStopWait{30};

// The run: dispatch table, progress reset, resource location, start report, the window until it
// closes, then EndRun.
void RunFramework(Framework& framework, htmlui::ExternalMethods& methods,
                  const RunOptions& options);

// What follows the window: final status, finish report, on an error run the property dump and
// the error report with the log, the log copy and the removal of extracted ZIP folders.
void EndRun(Framework& framework);

// The teardown. Returns the exit code the process should end with.
int DestroyFramework(std::unique_ptr<Framework> framework);

}  // namespace launchweave
