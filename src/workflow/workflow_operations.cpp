#include "workflow/workflow_operations.h"

#include <utility>

#include "workflow/download_operation.h"
#include "workflow/install_operation.h"

namespace launchweave::workflow {

std::shared_ptr<WorkflowHost> RegisterWorkflowOperations(htmlui::ExternalMethods& methods,
                                                         htmlui::HtmlExternal& external,
                                                         WorkflowOptions options) {
  auto host = std::make_shared<WorkflowHost>(methods, external, std::move(options));
  RegisterDownloadOperations(methods, host);
  RegisterInstallOperations(methods, host);
  return host;
}

}  // namespace launchweave::workflow
