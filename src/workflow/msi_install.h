// Windows Installer packages, installed through the msi.dll stand-in in this process: the UI
// level chosen from the command line's switches, the external handler that turns the installer's
// progress messages into the install progress counters, the package log, and the command line
// reduced to its property assignments.
//
// Blocking; runs on the install worker thread. The UI level and handler are process-wide and
// restored afterwards; only one install runs at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace launchweave {
class PropertyStore;
}

namespace launchweave::workflow {

class WorkflowHost;

struct MsiUiChoice {
  int level;        // INSTALLUILEVEL_*
  uint32_t filter;  // message filter for the external handler
};
// "/QN" → none with progress messages; else "/QF" → full, terminate messages only; else "/QB!"
// → basic without cancel, progress messages; else the default level and no messages.
MsiUiChoice ChooseMsiUi(const std::string& command_line);

// The command line without the log and UI switches: what the installer takes as properties.
std::string MsiPropertyText(const std::string& command_line);

// The handler's work on one message: progress messages move "installTotal" and "installCurrent"
// (the second reset message fixes the total; action information adds to it; progress reports
// after the second reset add to the current count). Other messages and a null text are ignored.
void ApplyMsiMessage(PropertyStore& properties, std::atomic<int>& reset_count,
                     uint32_t message_type, const char* text);

// Returns the translated result; stores the installer's code as the last installer code. The
// installer logs into log_path, the same package log the install offers to the error report
// (named once, so a second that passes in between cannot part the two).
int32_t InstallMsi(WorkflowHost& host, const std::string& package_path,
                   const std::string& command_line, const std::string& log_path);

}  // namespace launchweave::workflow
