// The install operation: "install" starts InstallThreadFunc, which prepares the command line
// (placeholders, the post-install action, the install GUID kept in the resume manager's record),
// runs the package by its extension (".msi" through the Windows Installer stand-in, ".zip" as a
// ZIP package, ".exe" as an executable), reports progress, and ends with one final call.
// "getLastInstallError" gives the page the last installer code, untranslated.
//
// Threads: the handlers on the UI thread; InstallThreadFunc and its reporter on threads of their
// own. Only one install runs at a time (the progress counters are shared).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "htmlui/operation.h"
#include "platform/com/script_function.h"

namespace launchweave::workflow {

class WorkflowHost;

struct InstallWork {
  std::string package_path;
  std::string command_line;  // passthrough, a blank, the parameters, and " /qn" when silent
  int64_t estimated_seconds = 0;
};

// The install GUID used when none can be made.
inline constexpr char kFallbackInstallGuid[] = "9C744C24-0382-430A-AF86-F520008F5C6F";

// The command line before placeholders: passthrough + " " + parameters, + " /qn" when silent.
std::string InstallCommandLine(const std::string& passthrough, const std::string& parameters,
                               bool silent);

// The command line with "$LOGFILE$" (not for ".msi"), "$STUBPATH$" and, inside the LAUNCHONEXIT
// value, "$GUID$" replaced; *launch_on_exit gets the new value (empty when there is none).
std::string PrepareInstallCommandLine(const std::string& command_line, bool is_msi,
                                      const std::string& log_path, const std::string& stub_path,
                                      const std::string& guid, std::string* launch_on_exit);

void InstallThreadFunc(WorkflowHost& host, const InstallWork& work,
                       platform::ScriptFunction& callback);

// "install", "getLastInstallError".
htmlui::OperationTable InstallOperations(const std::shared_ptr<WorkflowHost>& host);

}  // namespace launchweave::workflow
