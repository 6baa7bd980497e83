// Puts back the properties saved before a reboot (the ExtractFolders record under the framework
// key) when the process was started in a resume mode, and deletes the record in every run.
// UI thread, before any operation is registered.
#pragma once

#include "support/install_context.h"
#include "support/launch_options.h"
#include "support/logger.h"

namespace launchweave {

void RestoreResumeProperties(InstallContext& context, Logger* logger, launch::ResumeMode mode);

}  // namespace launchweave
