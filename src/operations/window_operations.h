// The page's window, dialog and process operations: close, size, drag, hide, show and end the
// window; properties; message boxes, the restart question and the folder chooser (all modal to
// the window and answered without blocking the main loop); starting programs, pages and
// commands.
//
// Everything that leaves the process (shell launch, reboot, the folder chooser) goes through
// WindowOperationHooks, so tests never open a browser or restart the machine.
//
// Thread safety: registration and handlers on the UI thread; the hooks run there too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "htmlui/operation.h"
#include "platform/com/hresult.h"

namespace launchweave::operations {

// The environment variable that names the reboot command; "systemctl reboot" when unset.
inline constexpr char kRebootCommandVariable[] = "LAUNCHWEAVE_REBOOT_COMMAND";
inline constexpr char kDefaultRebootCommand[] = "systemctl reboot";

struct WindowOperationHooks {
  // Opens a program, document or address for the desktop user.
  std::function<platform::HRESULT(const std::string& file, const std::string& parameters)>
      shell_launch;
  // Restarts the machine; false when that could not be asked for.
  std::function<bool()> reboot;
  // Shows the folder chooser starting at initial and returns at once; done runs with the chosen
  // folder, or nullopt when the user cancelled or the chooser failed.
  std::function<void(const std::string& initial,
                     std::function<void(std::optional<std::string>)> done)>
      choose_folder;
};

// The hooks of the real installer: the platform's shell launch (as the desktop user), the
// reboot command, GTK's folder chooser.
WindowOperationHooks DefaultWindowOperationHooks();
// Runs the reboot command of kRebootCommandVariable through /bin/sh, without waiting.
bool RunRebootCommand();

// runApplication: the program is the first argument of the command line (looked up on PATH
// when it names no folder); no shell; true when the process was created.
bool RunApplication(const std::string& command_line);
// executeCommand: /bin/sh -c command, standard handles on /dev/null; true when created.
bool ExecuteCommand(const std::string& command);

// "closeWindow", "setWindowSize", "dragWindow", "hideWindow", "showWindow", "terminateWindow",
// "getProperty", "setProperty", "selectFolder", "startProgram", "openPage", "runApplication",
// "executeCommand", "restartSystem". (The message boxes are the bridge's:
// htmlui/dialog_operations.h.)
htmlui::OperationTable WindowOperations(WindowOperationHooks hooks = DefaultWindowOperationHooks());

}  // namespace launchweave::operations
