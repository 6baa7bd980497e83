// The running processes, as a process snapshot lists them: for each, the names its program file
// is known by. Read from /proc (or another folder of the same layout, for tests).
//
// Thread safety: plain functions, any thread.
#pragma once

#include <string>
#include <vector>

namespace launchweave::platform {

struct ProcessEntry {
  int pid = 0;
  // The base name of the executable (/proc/PID/exe), empty when it cannot be read (another
  // user's process), and the kernel's name of the process (/proc/PID/comm: the program or, for a
  // script started through its "#!" line, the script; cut to 15 bytes).
  std::string executable_name;
  std::string command_name;
};

// Every process whose folder can be read; an unreadable proc folder gives an empty list.
std::vector<ProcessEntry> ListProcesses(const std::string& proc_root = "/proc");

// Whether a process runs the program file `name` (compared without regard to case): its
// executable's base name or its kernel name equals the name, or the name without a trailing
// ".exe" (a Windows program name names the Linux program of the same base name). A kernel name
// of 15 bytes matches a longer name that begins with it. An empty name matches nothing.
bool ProcessRunsProgram(const ProcessEntry& process, const std::string& name);

}  // namespace launchweave::platform
