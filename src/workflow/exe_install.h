// Executable packages: any file the system can execute (".exe" is only the name the pages give
// them). The package runs with the prepared command line; while it runs, the install progress
// moves by one unit per 100 ms, never reaching the end before the process has ended.
//
// Blocking; runs on the install worker thread.
#pragma once

#include <cstdint>
#include <string>

namespace launchweave::workflow {

class WorkflowHost;

// The process command line: the package path in double quotes, a blank, the command line.
std::string ExeProcessCommandLine(const std::string& package_path, const std::string& command_line);

// estimated_seconds > 0 restarts the progress at 0 of estimated_seconds * 10; otherwise the
// counters continue from where they are. Returns 4 when the package cannot be started (the last
// installer code is then left alone), else the translation of its exit code, which is stored as
// the last installer code.
// run_path: the file that is started (the private copy of package_to_run.h) when it is not
// package_path itself; the log and the command line name package_path.
int32_t InstallExe(WorkflowHost& host, const std::string& package_path,
                   const std::string& command_line, int64_t estimated_seconds,
                   const std::string& run_path = "");

}  // namespace launchweave::workflow
