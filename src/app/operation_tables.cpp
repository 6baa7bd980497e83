/*
 * Registers the five operation tables on one ExternalMethods object. The workflow and maintenance
 * tables share a single WorkflowHost, built on the methods' shared context.
 */
#include "app/operation_tables.h"

#include <memory>
#include <utility>

#include "htmlui/dialog_operations.h"
#include "services/service_operations.h"
#include "workflow/workflow_operations.h"

namespace launchweave {

bool RegisterOperationTables(htmlui::ExternalMethods& methods, OperationTableOptions options) {
  auto host = std::make_shared<workflow::WorkflowHost>(methods.shared_context(),
                                                       std::move(options.workflow));
  bool all = methods.Register(workflow::WorkflowOperations(host));
  // Register runs before the && is tested, so a refused table never stops the later ones from
  // registering; the result is false if any one table was refused.
  all = methods.Register(htmlui::DialogOperations()) && all;
  all = methods.Register(
            operations::FrameworkOperations(std::move(options.window_hooks), options.files)) &&
        all;
  all = methods.Register(services::ServiceOperations()) && all;
  all = methods.Register(workflow::MaintenanceOperations(host, std::move(options.maintenance))) &&
        all;
  return all;
}

}  // namespace launchweave
