#include "workflow/maintenance_operations.h"

#include <utility>

#include "workflow/installer_list.h"
#include "workflow/package_verification.h"
#include "workflow/self_update.h"

namespace launchweave::workflow {

void RegisterMaintenanceOperations(htmlui::ExternalMethods& methods,
                                   std::shared_ptr<WorkflowHost> host, MaintenanceOptions options) {
  RegisterSelfUpdateOperations(methods, host, options.uninstall.executable_path);
  RegisterInstallerListOperations(methods, host);
  RegisterUninstallOperations(methods, std::move(host), std::move(options.uninstall));
  RegisterPackageVerification(methods);
}

}  // namespace launchweave::workflow
