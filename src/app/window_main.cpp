// The installer's window program: the installer instance and the new-version instance, with the
// window, the pages and every operation. It ships inside QuillmapInstall (main.cpp), which writes
// it beside its private copy and runs it, naming the installer file it stands for as its first
// argument; started on its own, it still runs every start-up role itself.

#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "app/framework_lifecycle.h"
#include "app/operation_tables.h"
#include "app/resume_restore.h"
#include "app/startup_diagnostics.h"
#include "app/startup_guard.h"
#include "htmlui/external_methods.h"
#include "htmlui/main_window.h"
#include "htmlui/operation_context.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/program_file.h"
#include "platform/work_queue.h"
#include "product/my_external_methods.h"
#include "support/launch_options.h"

namespace {

int RunEntry(int argc, char** argv) {
  using namespace launchweave;
  argc = platform::AdoptInstallerFile(argc, argv);
  platform::SetProcessArguments(argc, argv);
  auto guard =
      RunStartupGuard(platform::Arguments(), platform::RawArguments(), platform::ExecutablePath());
  if (guard.exit_now) return guard.exit_code;
  if (guard.verdict != GuardVerdict::kRunInstaller) return 0;

  auto framework = CreateFramework();
  if (!framework) return 0;
  framework->context->external_properties()["propertyName1"] = "propertyValue1";
  framework->logger->Debug("Command line: %s", platform::RawCommandLine().c_str());
  // A pool work item that fails is logged, not just dropped.
  std::shared_ptr<Logger> logger = framework->logger;
  platform::SetWorkItemFailureHandler([logger](const char* what) {
    logger->Error("A work item stopped by an exception: %s", what);
  });
  // Ctrl-C or a termination request ends the run as closing the window does.
  htmlui::MainWindow::CloseOnStopSignals();
  RunOptions options;
  for (const auto& arg : platform::Arguments()) options.automation |= arg == "--automation";
  options.install_stop = std::make_shared<workflow::InstallStop>();

  // The operation table outlives the framework, as in the design's teardown order; the worker
  // threads that still run hold the operation context, not the table.
  auto methods = std::make_unique<product::MyExternalMethods>(framework->operations);
  RestoreResumeProperties(*framework->context, framework->logger.get(), launch::GetResumeMode());
  OperationTableOptions tables;
  tables.workflow.install_stop = options.install_stop;
  RegisterOperationTables(*methods, std::move(tables));
  // The product's part: tracking properties, flags and tracker, then its own operations.
  methods->StartTracking();
  methods->RegisterProductOperations();

  // Whether the run ended by an exception: the product layer's closing event tells.
  bool crashed = false;
  try {
    RunFramework(*framework, *methods, options);
  } catch (const std::exception& e) {
    crashed = true;
    framework->logger->Error("Run failed: %s", e.what());
  } catch (...) {
    crashed = true;
    framework->logger->Error("Run failed");
  }
  methods->SendClosingEvent(crashed);
  int code = DestroyFramework(std::move(framework));
  if (code == kSelfUpdateExitCode) std::exit(kSelfUpdateExitCode);
  methods.reset();
  return code;
}

}  // namespace

int main(int argc, char** argv) { return launchweave::RunReportingEscapes(&RunEntry, argc, argv); }
