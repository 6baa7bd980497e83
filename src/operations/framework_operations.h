// The table of every short script operation of this library: window, dialog and process,
// registry, files, environment and resume.
//
// Thread safety: build the table anywhere; its handlers run on the UI thread.
#pragma once

#include "htmlui/operation.h"
#include "operations/file_operations.h"
#include "operations/window_operations.h"

namespace launchweave::operations {

htmlui::OperationTable FrameworkOperations(
    WindowOperationHooks hooks = DefaultWindowOperationHooks(),
    const FileOperationOptions& file_options = {});

}  // namespace launchweave::operations
