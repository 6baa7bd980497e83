// Registers the maintenance operations on the operation table: the self-update
// ("isSkipSelfUpdate", "isNeedSelfUpdate", "isSilentLaunchStub", "selfUpdate"), the manifest
// refresh ("updateInstallerList"), the uninstall entry and the
// maintenance commands ("setUninstallRegistryFromStub", "isUninstallModeLaunch",
// "removeProgram", "repairProgram") and package verification ("verifyFileInSpecialDirectory",
// "cancelVerifyThread").
//
// Thread safety: UI thread, before the table is frozen.
#pragma once

#include <memory>

#include "workflow/uninstall_operation.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {

struct MaintenanceOptions {
  UninstallOptions uninstall;
};

void RegisterMaintenanceOperations(htmlui::ExternalMethods& methods,
                                   std::shared_ptr<WorkflowHost> host,
                                   MaintenanceOptions options = {});

}  // namespace launchweave::workflow
