/*
 * Builds the workflow's single table: the download operations, with the install operations
 * appended after them, all sharing one host.
 */
#include "workflow/workflow_operations.h"

#include "workflow/download_operation.h"
#include "workflow/install_operation.h"

namespace launchweave::workflow {

htmlui::OperationTable WorkflowOperations(const std::shared_ptr<WorkflowHost>& host) {
  htmlui::OperationTable table = DownloadOperations(host);
  htmlui::Append(table, InstallOperations(host));
  return table;
}

}  // namespace launchweave::workflow
