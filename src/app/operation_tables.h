// The page's operation table: every folder's table registered on one ExternalMethods object,
// in the order of the subsystems (the dispatch ids do not depend on it). The product layer
// registers its tables after these.
//
// Thread safety: main thread, before the run freezes the table.
#pragma once

#include "htmlui/external_methods.h"
#include "operations/framework_operations.h"
#include "workflow/maintenance_operations.h"
#include "workflow/workflow_host.h"

namespace launchweave {

struct OperationTableOptions {
  operations::WindowOperationHooks window_hooks = operations::DefaultWindowOperationHooks();
  operations::FileOperationOptions files;
  workflow::WorkflowOptions workflow;
  workflow::MaintenanceOptions maintenance;
};

// False when an operation was refused (a name registered twice); the refusal is logged.
bool RegisterOperationTables(htmlui::ExternalMethods& methods, OperationTableOptions options = {});

}  // namespace launchweave
