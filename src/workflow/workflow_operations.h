// Registers the install workflow's long operations and their companions on the operation table:
// "download", "stopDownload", "initDownloadSize", "install", "getLastInstallError".
//
// Thread safety: UI thread, before the table is frozen. The returned host is shared with the
// handlers and their workers (DownloadFile for the self-update, for example).
#pragma once

#include <memory>

#include "workflow/workflow_host.h"

namespace launchweave::workflow {

std::shared_ptr<WorkflowHost> RegisterWorkflowOperations(htmlui::ExternalMethods& methods,
                                                         htmlui::HtmlExternal& external,
                                                         WorkflowOptions options = {});

}  // namespace launchweave::workflow
