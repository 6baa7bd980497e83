// The installer replacing itself by a newer version: "isSkipSelfUpdate" (this run is the new
// version, "update=0"), "isNeedSelfUpdate" (the running file's blocks against the server's
// ".meta"), "isSilentLaunchStub" ("/QN") and "selfUpdate", which downloads the new installer
// beside the running one and asks for the self-update exit code, so that the launcher runs it.
//
// Threads: the handlers on the UI thread; SelfUpdateThreadFunc and its reporter on their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/script_function.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {

// Whether file matches the metadata at meta_url. True also when the metadata does not answer
// 200 to a request that does not follow redirects (no update is attempted then). False when
// the metadata cannot be fetched or parsed, the file cannot be read, or one of the file's 1 MiB
// blocks differs from the metadata's digest or lies beyond its block count.
bool IsFileUpToDate(const std::string& path, const std::string& meta_url);

// The file name part of url; when it equals own_name without regard to case, the part of
// own_name before its first "." followed by "_update.exe".
std::string SelfUpdateFileName(const std::string& url, const std::string& own_name);

// own_path: the running installer. Returns the result code the page is called back with.
int32_t SelfUpdateThreadFunc(WorkflowHost& host, const std::string& own_path,
                             const std::string& url, platform::ScriptFunction* callback);

// "isSkipSelfUpdate", "isNeedSelfUpdate", "isSilentLaunchStub", "selfUpdate". executable_path:
// the running installer; the process's own file when empty.
htmlui::OperationTable SelfUpdateOperations(const std::shared_ptr<WorkflowHost>& host,
                                            std::string executable_path);

}  // namespace launchweave::workflow
