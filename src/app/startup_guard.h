// The start-up guard that runs in every process before anything else: the ".local" check, the
// replacer role, and the launcher role that always runs the installer from a private copy of
// itself (and, after a self-update, runs the staged new version and then the replacer).
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "support/launch_options.h"

namespace launchweave {

enum class GuardVerdict {
  kRunInstaller,  // this process is the installer instance ("run=1")
  kDone,          // the launcher has done its job; exit with 0
};

struct GuardResult {
  GuardVerdict verdict = GuardVerdict::kDone;
  // Set when the process must end at once with this code (".local" found: 1; the replacer: the
  // code it was given).
  bool exit_now = false;
  int exit_code = 0;
};

// Runs the guard for this process. `args` is the argument list (position 0 the program),
// `raw_arguments` the raw command line after the program path (empty or starting with a blank).
GuardResult RunStartupGuard(const launch::Args& args, const std::string& raw_arguments,
                            const std::string& executable_path);

// Starts program with argv in working_dir and waits for it, passing on Ctrl-C or a termination
// request that arrives meanwhile. Its exit code; -1 (errno set) when it cannot be started.
int RunChildPassingStops(const std::string& program, const std::vector<std::string>& argv,
                         const std::string& working_dir);

// Command lines the launcher builds for its children.
std::string FirstRunCommandLine(const std::string& raw_arguments, const std::string& own_path);
std::string NewVersionCommandLine(const std::string& raw_arguments, const std::string& own_path);
std::string ReplacerCommandLine(const std::string& new_version_command_line, int exit_code,
                                int parent_pid);

}  // namespace launchweave
