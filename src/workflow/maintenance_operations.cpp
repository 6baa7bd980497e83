/*
 * Builds the maintenance table by appending four operation tables in turn.
 */
#include "workflow/maintenance_operations.h"

#include <utility>

#include "workflow/installer_list.h"
#include "workflow/package_verification.h"
#include "workflow/self_update.h"

namespace launchweave::workflow {

htmlui::OperationTable MaintenanceOperations(const std::shared_ptr<WorkflowHost>& host,
                                             MaintenanceOptions options) {
  // The executable path is read here, before options.uninstall is moved into UninstallOperations
  // below; reversing the order would pass a moved-from path.
  htmlui::OperationTable table = SelfUpdateOperations(host, options.uninstall.executable_path);
  htmlui::Append(table, InstallerListOperations(host));
  htmlui::Append(table, UninstallOperations(host, std::move(options.uninstall)));
  htmlui::Append(table, PackageVerificationOperations());
  return table;
}

}  // namespace launchweave::workflow
