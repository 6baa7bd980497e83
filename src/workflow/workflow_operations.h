// The install workflow's table of operations: the long operations and their companions
// ("download", "stopDownload", "initDownloadSize", "install", "getLastInstallError").
//
// Thread safety: build on any thread; the handlers run on the UI thread and start workers that
// hold the host (and through it the operation context) until they end.
#pragma once

#include <memory>

#include "htmlui/operation.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {

htmlui::OperationTable WorkflowOperations(const std::shared_ptr<WorkflowHost>& host);

}  // namespace launchweave::workflow
