// The maintenance operations' table: the self-update ("isSkipSelfUpdate", "isNeedSelfUpdate",
// "isSilentLaunchStub", "selfUpdate"), the manifest refresh ("updateInstallerList"), the
// uninstall entry and the maintenance commands ("setUninstallRegistryFromStub",
// "isUninstallModeLaunch", "removeProgram", "repairProgram") and package verification
// ("verifyFileInSpecialDirectory", "cancelVerifyThread").
//
// Thread safety: build on any thread; the handlers run on the UI thread.
#pragma once

#include <memory>

#include "htmlui/operation.h"
#include "workflow/uninstall_operation.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {

struct MaintenanceOptions {
  UninstallOptions uninstall;
};

htmlui::OperationTable MaintenanceOperations(const std::shared_ptr<WorkflowHost>& host,
                                             MaintenanceOptions options = {});

}  // namespace launchweave::workflow
