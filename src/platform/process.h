// Processes: start with a Windows-style command line, wait, exit codes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace launchweave::platform {

// Path of the running executable (/proc/self/exe), or, in the window program, of the installer
// file it stands for (see program_file.h).
std::string ExecutablePath();
int CurrentProcessId();

struct StartOptions {
  std::string working_dir;  // empty: inherit
  bool null_stdio = false;  // standard handles on /dev/null (hidden console programs)
  // In a process group of its own (led by the child), so that it and the programs it starts
  // can be stopped together (kill(-pid, ...)) and a Ctrl-C at the terminal reaches only us.
  bool own_process_group = false;
};

// Starts program with argv[1..] = SplitCommandLine(command_line)[1..]: the command line's own
// position 0 is replaced by the program, as CreateProcess does with an application name.
// Returns the child's pid, or nullopt when it cannot be started.
std::optional<pid_t> StartProcess(const std::string& program, const std::string& command_line,
                                  const StartOptions& options = {});
// Starts program with an explicit argument list (argv[0] included).
std::optional<pid_t> StartProcessArgv(const std::string& program,
                                      const std::vector<std::string>& argv,
                                      const StartOptions& options = {});

// Waits for a child started above and returns its exit code; a child killed by a signal gives
// 128 + the signal number.
int WaitProcess(pid_t pid);
// Reaps the child on a background thread, so a child that is not waited for leaves no zombie.
void DetachProcess(pid_t pid);
// Waits until any process (not only a child) has ended. Returns at once when pid does not exist.
void WaitForProcessEnd(int pid);

// RunProcess(folder, file, command line, wait): starts folder + file in folder; with wait, waits
// without time limit and returns the exit code. 0 when it cannot be started or when not waiting.
int RunProcess(const std::string& folder, const std::string& file, const std::string& command_line,
               bool wait);

}  // namespace launchweave::platform
