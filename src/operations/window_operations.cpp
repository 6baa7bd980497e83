/*
 * Builds the table of script-callable window, property and process operations that
 * WindowOperations returns, with one handler per entry taking the context, the checked arguments
 * and a result slot. Handlers that need the desktop, a reboot or the folder chooser reach them
 * through the WindowOperationHooks copy that WithState binds into their entries. Handlers that
 * wait for the user or the mouse call context.Defer(), return E_PENDING and complete the pending
 * call later from a callback, so the page waits while the main loop keeps running. Programs and
 * shell commands are started through StartDetached and never waited on.
 */
#include "operations/window_operations.h"

#include <cstdlib>

#include "htmlui/operation.h"
#include "htmlui/pending_call.h"
#include "htmlui/window_control.h"
#include "operations/folder_chooser.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/shell_launch.h"
#include "support/property_store.h"

namespace launchweave::operations {

using htmlui::ArgumentCheck;
using htmlui::DialogButtons;
using htmlui::DialogResponse;
using htmlui::kMethod;
using htmlui::kMethodGet;
using htmlui::OperationContext;
using htmlui::OperationTable;
using htmlui::ScriptArgs;
using htmlui::SuccessText;
using htmlui::WithState;
using platform::HRESULT;
using platform::Variant;
using platform::VT_BSTR;

namespace {

// Starts program with argv (argv[0] included, as every caller passes it) and detaches it so it is
// not waited on. It returns false only when the start itself fails, so a program that later exits
// with an error still counts as started.
bool StartDetached(const std::string& program, const std::vector<std::string>& argv,
                   bool null_stdio = false) {
  platform::StartOptions options;
  options.null_stdio = null_stdio;
  auto pid = platform::StartProcessArgv(program, argv, options);
  if (!pid) return false;
  platform::DetachProcess(*pid);
  return true;
}

}  // namespace

bool RunRebootCommand() {
  // An unset or empty variable falls back to kDefaultRebootCommand. A set one, such as the test's
  // "echo reboot > file", is run whole by the shell, so it may hold redirections and pipes.
  const char* configured = std::getenv(kRebootCommandVariable);
  std::string command =
      configured != nullptr && *configured != '\0' ? configured : kDefaultRebootCommand;
  return StartDetached("/bin/sh", {"/bin/sh", "-c", command}, true);
}

bool RunApplication(const std::string& command_line) {
  // A line like "\"/x/my tools/run\" one \"two words\" $HOME" splits into the program and three
  // arguments with the quotes removed. No shell sees them, so $HOME stays literal.
  std::vector<std::string> argv = platform::SplitCommandLine(command_line);
  // Empty text or an empty first word leaves no program to start.
  if (argv.empty() || argv[0].empty()) return false;
  // A name found nowhere is tried as it is: starting it then fails as the system's would.
  return StartDetached(platform::FindProgramOnPath(argv[0]).value_or(argv[0]), argv);
}

bool ExecuteCommand(const std::string& command) {
  // Unlike RunApplication, the whole text goes to /bin/sh, so variables, quoting and redirections
  // are the shell's to interpret.
  return StartDetached("/bin/sh", {"/bin/sh", "-c", command}, true);
}

WindowOperationHooks DefaultWindowOperationHooks() {
  // The order follows the struct's fields: shell_launch, reboot, choose_folder.
  return {platform::ShellLaunch, RunRebootCommand, ShowFolderChooser};
}

namespace {

HRESULT OnCloseWindow(OperationContext& context, const ScriptArgs&, Variant*) {
  // Without a window this and the other window handlers still answer S_OK, so a page run without a
  // window sees no error.
  if (context.window() != nullptr) context.window()->RequestClose();
  return platform::S_OK;
}

HRESULT OnSetWindowSize(OperationContext& context, const ScriptArgs& args, Variant*) {
  // Only the width is logged, as "ZSWindowSize: 654".
  context.Debug("ZSWindowSize: %d", args.Int(0));
  if (context.window() != nullptr) context.window()->Place(args.Int(0), args.Int(1));
  return platform::S_OK;
}

HRESULT OnDragWindow(OperationContext& context, const ScriptArgs&, Variant*) {
  if (context.window() == nullptr) return platform::S_OK;
  // The page stays blocked until the button is released, as in a move loop.
  auto pending = context.Defer();
  // The lambda keeps the pending call alive until BeginDrag reports the release. The E_PENDING
  // returned now tells the caller that the answer comes from that completion.
  context.window()->BeginDrag([pending]() { pending->Complete(platform::S_OK); });
  return platform::E_PENDING;
}

HRESULT OnHideWindow(OperationContext& context, const ScriptArgs&, Variant*) {
  if (context.window() != nullptr) context.window()->Hide();
  context.Debug("EMHideWindow");
  return platform::S_OK;
}

HRESULT OnShowWindow(OperationContext& context, const ScriptArgs&, Variant*) {
  if (context.window() != nullptr) context.window()->Show();
  context.Debug("EMShowWindow");
  return platform::S_OK;
}

HRESULT OnTerminateWindow(OperationContext& context, const ScriptArgs&, Variant*) {
  if (context.window() != nullptr) context.window()->Terminate();
  // std::_Exit ends the process at once, without destructors or atexit handlers, so the return
  // below is never reached.
  std::_Exit(0);
  return platform::S_OK;
}

HRESULT OnGetProperty(OperationContext& context, const ScriptArgs& args, Variant* result) {
  *result = Variant::Bstr(context.properties().GetProperty(args.Text(0)));
  return platform::S_OK;
}

HRESULT OnSetProperty(OperationContext& context, const ScriptArgs& args, Variant*) {
  // The log line puts the value before the name, as "EMSetProperty blue, colour", the reverse of
  // the argument order.
  context.Debug("EMSetProperty %s, %s", args.Text(1).c_str(), args.Text(0).c_str());
  context.properties().SetProperty(args.Text(0), args.Text(1));
  return platform::S_OK;
}

HRESULT OnSelectFolder(const WindowOperationHooks& hooks, OperationContext& context,
                       const ScriptArgs& args, Variant* result) {
  std::string initial = args.Text(0);
  // answer holds the context through shared_from_this, so the context outlives this handler until
  // the chooser calls back. It turns a cancel (nullopt) into the initial folder: initial
  // "/home/user/Downloads" with a cancel answers "/home/user/Downloads".
  auto answer = [initial,
                 context = context.shared_from_this()](const std::optional<std::string>& chosen) {
    std::string folder = chosen.value_or(initial);
    context->Debug("EMSelectFolder args %s, Result %s", initial.c_str(), folder.c_str());
    return folder;
  };
  // With no chooser hook the call answers at once with the initial folder, as a cancel would.
  if (!hooks.choose_folder) {
    *result = Variant::Bstr(answer(std::nullopt));
    return platform::S_OK;
  }
  auto pending = context.Defer();
  // The chooser returns immediately; pending completes only when it calls done.
  hooks.choose_folder(initial, [pending, answer](std::optional<std::string> chosen) {
    pending->Complete(platform::S_OK, Variant::Bstr(answer(chosen)));
  });
  return platform::E_PENDING;
}

HRESULT OnStartProgram(const WindowOperationHooks& hooks, OperationContext&, const ScriptArgs& args,
                       Variant*) {
  // Failures are not reported to the page.
  if (hooks.shell_launch) hooks.shell_launch(args.Text(0), args.Text(1));
  return platform::S_OK;
}

HRESULT OnOpenPage(const WindowOperationHooks& hooks, OperationContext& context,
                   const ScriptArgs& args, Variant* result) {
  // ok is false both when no shell_launch hook is set and when the hook returns a failing HRESULT.
  // The page gets the outcome as a bool, and the log records it as success or fail.
  bool ok = hooks.shell_launch && platform::Succeeded(hooks.shell_launch(args.Text(0), ""));
  context.Debug("ZSOpenPage: %s, result: %s", args.Text(0).c_str(), SuccessText(ok));
  *result = Variant::Bool(ok);
  return platform::S_OK;
}

// Only the count is checked; an argument that is not text starts nothing.
HRESULT OnRunApplication(OperationContext& context, const ScriptArgs& args, Variant* result) {
  bool is_text = args.Type(0) == VT_BSTR;
  bool ok = is_text && RunApplication(args.Text(0));
  context.Debug("EMRunApplication: %s, result: %s", args.Text(0).c_str(), SuccessText(ok));
  *result = Variant::Bool(ok);
  return platform::S_OK;
}

HRESULT OnExecuteCommand(OperationContext& context, const ScriptArgs& args, Variant* result) {
  // The answer is true once the shell process is created; the command's own exit status is never
  // seen.
  bool ok = ExecuteCommand(args.Text(0));
  context.Debug("EMExecuteCommand: %s, result: %s", args.Text(0).c_str(), SuccessText(ok));
  *result = Variant::Bool(ok);
  return platform::S_OK;
}

HRESULT OnRestartSystem(const WindowOperationHooks& hooks, OperationContext& context,
                        const ScriptArgs& args, Variant*) {
  context.Debug("EMRestartSystem: %s %s", args.Text(0).c_str(), args.Text(1).c_str());
  // With no window there is nobody to ask, so the call answers at once and never reboots.
  if (context.window() == nullptr) return platform::S_OK;
  auto pending = context.Defer();
  // The reboot hook is copied into the callback, so it is still there after the handler returns.
  // pending completes on OK and on Cancel alike, after any reboot request.
  context.window()->ShowMessage(args.Text(0), args.Text(1), DialogButtons::kOkCancel,
                                [pending, reboot = hooks.reboot](DialogResponse response) {
                                  if (response == DialogResponse::kOk && reboot) reboot();
                                  pending->Complete(platform::S_OK);
                                });
  return platform::E_PENDING;
}

}  // namespace

OperationTable WindowOperations(WindowOperationHooks hooks) {
  using platform::VT_BSTR;
  using platform::VT_I4;

  // Columns are the name, kMethod or kMethodGet, the argument types, a log name or nullptr, and
  // the handler. The kMethodGet entries are the ones whose handlers fill a result. The window
  // tests expect "ZSClose" in the log although OnCloseWindow writes nothing itself.
  return {
      {"closeWindow", kMethod, {}, "ZSClose", OnCloseWindow},
      {"setWindowSize", kMethod, {VT_I4, VT_I4}, nullptr, OnSetWindowSize},
      {"dragWindow", kMethod, {}, "ZSDragWindow", OnDragWindow},
      {"hideWindow", kMethod, {}, nullptr, OnHideWindow},
      {"showWindow", kMethod, {}, nullptr, OnShowWindow},
      {"terminateWindow", kMethod, {}, nullptr, OnTerminateWindow},
      {"getProperty", kMethodGet, {VT_BSTR}, nullptr, OnGetProperty},
      {"setProperty", kMethod, {VT_BSTR, VT_BSTR}, "EMSetProperty", OnSetProperty},
      {"selectFolder", kMethodGet, {VT_BSTR}, "EMSelectFolder", WithState(hooks, OnSelectFolder)},
      {"startProgram", kMethod, {VT_BSTR, VT_BSTR}, nullptr, WithState(hooks, OnStartProgram)},
      {"openPage", kMethodGet, {VT_BSTR}, "EMOpenPage", WithState(hooks, OnOpenPage)},
      {"runApplication",
       kMethodGet,
       {VT_BSTR},
       "EMRunApplication",
       OnRunApplication,
       ArgumentCheck::kCountOnly},
      {"executeCommand", kMethodGet, {VT_BSTR}, "EMExecuteCommand", OnExecuteCommand},
      {"restartSystem", kMethod, {VT_BSTR, VT_BSTR}, nullptr, WithState(hooks, OnRestartSystem)},
  };
}

}  // namespace launchweave::operations
