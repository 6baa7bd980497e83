// Windows programs named in command lines, mapped to what runs them here: "msiexec.exe ..."
// runs the Windows Installer tool lw-msiexec (found on PATH) with the same arguments, and
// "cmd.exe /c X" runs /bin/sh -c X. Other command lines run their own program. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launchweave::platform {

struct MappedCommand {
  std::string program;            // a path, or a name to look up on PATH
  std::vector<std::string> argv;  // argv[0] included
  // lw-msiexec: its exit status carries a Windows Installer code (see InstallerExitCode).
  bool windows_installer = false;
};

// The command line split with the Windows rules, its program mapped. The program is matched by
// file name without regard to case, with or without ".exe" and a folder ("C:\...\msiexec.exe").
MappedCommand MapCommandLine(std::string_view command_line);

// A process exit status keeps only 8 bits here, so lw-msiexec's 1602, 1603, 3010, ... arrive as
// their low byte. Gives back the Windows Installer code of the statuses lw-msiexec can end
// with; any other status is returned unchanged.
uint32_t InstallerExitCode(int exit_status);

}  // namespace launchweave::platform
