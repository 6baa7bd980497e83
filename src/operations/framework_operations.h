// Registers every short script operation on an ExternalMethods table: the bridge's message box,
// and this library's window, dialog and process operations, registry, files, environment and
// resume.
//
// Thread safety: UI thread, before the table is frozen.
#pragma once

#include "operations/file_operations.h"
#include "operations/window_operations.h"

namespace launchweave::htmlui {
class ExternalMethods;
}

namespace launchweave::operations {

void RegisterFrameworkOperations(htmlui::ExternalMethods& methods,
                                 WindowOperationHooks hooks = DefaultWindowOperationHooks(),
                                 const FileOperationOptions& file_options = {});

}  // namespace launchweave::operations
