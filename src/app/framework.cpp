#include "app/framework_lifecycle.h"

#include <signal.h>

#include "app/debris_cleanup.h"
#include "app/shutdown_steps.h"
#include "app/startup_diagnostics.h"
#include "htmlui/html_external.h"
#include "htmlui/main_window.h"
#include "htmlui/operation_context.h"
#include "htmlui/ui_bundle.h"
#include "platform/registry_hive.h"
#include "platform/single_instance.h"
#include "services/analytics.h"
#include "services/machine_id.h"
#include "support/install_status.h"
#include "workflow/result_codes.h"

namespace launchweave {

Framework::Framework() = default;
Framework::~Framework() = default;

namespace {

// Everything but the window's parts: the bundle, the external object and the lock.
std::unique_ptr<Framework> CreateServices() {
  auto framework = std::make_unique<Framework>();
  framework->logger = std::make_shared<Logger>();
  // A hive that could only be opened for reading loses every write: the log says which.
  platform::RegistryHive::SetRefusedWriteReporter(
      [weak = std::weak_ptr<Logger>(framework->logger)](const std::string& line) {
        if (auto logger = weak.lock()) logger->Write(kLogWarning, "%s", line.c_str());
      });
  framework->context = std::make_shared<InstallContext>();
  std::string machine_id;
  if (services::ComputeMachineId(&machine_id)) framework->context->set_machine_id(machine_id);
  framework->report_logs = std::make_shared<ReportLogFiles>();
  framework->analytics =
      std::make_unique<services::Analytics>(framework->context.get(), framework->report_logs);
  framework->operations = htmlui::OperationContext::Create(framework->logger, framework->context,
                                                           framework->report_logs);
  return framework;
}

}  // namespace

std::unique_ptr<Framework> CreateFramework() {
  auto mutex = platform::SingleInstanceLock::Acquire(kMutexName);
  if (!mutex) {
    platform::SingleInstanceLock::SignalOwner(kMutexName);
    return nullptr;
  }
  auto framework = CreateServices();
  // Only one instance runs (the lock is ours), so nothing of ours it removes is in use.
  CleanDebrisOfEarlierRuns(*framework->logger, framework->context->GetProductId());
  framework->bundle = std::make_unique<htmlui::UiBundle>(framework->logger.get());
  framework->external = std::make_shared<htmlui::HtmlExternal>();
  // A second instance's request brings this window forward.
  mutex->SetActivateHandler([] { htmlui::MainWindow::PresentCurrent(); });
  framework->mutex = std::move(mutex);
  return framework;
}

std::unique_ptr<Framework> CreateHeadlessFramework() {
  auto framework = CreateServices();
  framework->external = std::make_shared<htmlui::HtmlExternal>();
  return framework;
}

namespace {

// A stop signal closed the window: the package that installs ends first (rolled back, or its
// program ended), so that the status recorded next matches the machine.
void StopInstalls(Framework& framework, workflow::InstallStop& stop, int signal_number) {
  Logger& logger = *framework.logger;
  logger.Error("A stop signal (%s) arrived: the installer closes, ending the package that installs",
               signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  stop.Request(signal_number);
  if (!stop.WaitUntilIdle(kInstallStopWait)) {
    logger.Error("The package still installs after %lld seconds; the installer closes without it",
                 static_cast<long long>(kInstallStopWait.count()));
    return;
  }
  const std::optional<int32_t> result = stop.stopped_result();
  if (!result) return;  // no package was installing
  InstallContext& context = *framework.context;
  if (*result == workflow::kCancelled) {
    context.SetStatus(kStatusCanceled);
  } else if (*result != workflow::kNoError && *result != workflow::kReboot) {
    context.SetStatus(kStatusError);
  }
  // A package that had already committed is installed: the pages' own status stands.
}

}  // namespace

void RunFramework(Framework& framework, htmlui::ExternalMethods& methods,
                  const RunOptions& options) {
  framework.external->SetMethods(&methods);
  InstallContext& context = *framework.context;
  PropertyStore& properties = context.properties();
  properties.ResetProgress();
  if (framework.bundle->extracted()) {
    properties.SetProperty("resourceLocation", framework.bundle->folder());
  }
  framework.analytics->SendStartReport();
  if (framework.bundle->extracted()) {
    htmlui::WindowOptions window_options;
    window_options.automation = options.automation;
    if (htmlui::RunMainWindow(framework.bundle->folder(), *framework.external, window_options) !=
        0) {
      framework.logger->Error("The main window could not be shown.");
      ReportStartupProblem(framework.logger.get(), WindowProblem());
      context.SetStatus(kStatusError);
    } else if (htmlui::MainWindow::StopSignal() != 0 && options.install_stop) {
      StopInstalls(framework, *options.install_stop, htmlui::MainWindow::StopSignal());
    }
  } else {
    const std::optional<std::string> reason = TempFolderProblem();
    ReportStartupProblem(framework.logger.get(), "the installer's pages could not be unpacked" +
                                                     (reason ? ": " + *reason : std::string()));
    context.SetStatus(kStatusError);
  }
  EndRun(framework);
}

void EndRun(Framework& framework) {
  InstallContext& context = *framework.context;
  PropertyStore& properties = context.properties();
  int32_t status = context.GetStatus();
  if (status <= kStatusCanceled) {
    context.SetStatus(FinalStatus(status, properties.GetProperty("uninstallOption")));
  }
  // An error run's logs are complete before anything is uploaded: the final report of an error
  // run sends the error report itself, which then goes once, with the installer log too.
  if (status == kStatusError) {
    DumpProperties(*framework.logger, properties.Snapshot());
    framework.logger->Close();
    framework.analytics->AddLogFile(framework.logger->path());
  }
  framework.analytics->SendFinalReport();
  if (status == kStatusError) framework.analytics->SendErrorReport();
  KeepLogCopy(*framework.logger, context.GetProductId());
  RemoveZipFolders(properties.Snapshot());
}

int DestroyFramework(std::unique_ptr<Framework> framework) {
  int32_t code = framework->context->ResolveExitCode();
  // The single-instance lock goes first: no bring-forward request may reach a window being torn
  // down. The other members go in the reverse order of their creation.
  framework->mutex.reset();
  // Workers that still run keep the logger alive; its file and folder go now all the same.
  framework->logger->CloseAndRemove();
  framework.reset();
  return code == kUnsetMarker ? 0 : code;
}

}  // namespace launchweave
