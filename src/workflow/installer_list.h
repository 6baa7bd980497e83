// Refreshing the installer manifest from the server: "updateInstallerList" downloads under a
// temporary name ("__NEW_FILE__" before the extension) and replaces the manifest only after a
// complete download, so a failed refresh leaves the old manifest in place.
//
// Threads: the handler on the UI thread; UpdateInstallerListThreadFunc and its reporter on their
// own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/script_function.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {

// The most a manifest can be: a script of some hundred components is tens of KiB; an answer
// beyond this is not one, and is not written to disk beyond it.
inline constexpr std::uint64_t kMaxInstallerListBytes = 4 * 1024 * 1024;

// "installerlist.js" gives "installerlist__NEW_FILE__.js"; a name without "." stays as it is
// (a "." in a folder name does not count).
std::string InstallerListTemporaryName(const std::string& file);

int32_t UpdateInstallerListThreadFunc(WorkflowHost& host, const std::string& url,
                                      const std::string& file, bool secure, bool resume,
                                      platform::ScriptFunction* callback);

// "updateInstallerList".
htmlui::OperationTable InstallerListOperations(const std::shared_ptr<WorkflowHost>& host);

}  // namespace launchweave::workflow
