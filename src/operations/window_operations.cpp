#include "operations/window_operations.h"

#include <unistd.h>

#include <sys/stat.h>
#include <cstdlib>

#include "app/property_store.h"
#include "htmlui/external_methods.h"
#include "htmlui/pending_call.h"
#include "htmlui/window_control.h"
#include "operations/folder_chooser.h"
#include "operations/operation.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/shell_launch.h"

namespace launchweave::operations {

using htmlui::DialogButtons;
using htmlui::DialogResponse;
using platform::HRESULT;
using platform::Variant;

namespace {

// A name without a folder is looked up on PATH, as the system's process creation does.
std::string FindProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the current folder: not searched, it may belong to anyone.
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + name;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return name;
}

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
  const char* configured = std::getenv(kRebootCommandVariable);
  std::string command =
      configured != nullptr && *configured != '\0' ? configured : kDefaultRebootCommand;
  return StartDetached("/bin/sh", {"/bin/sh", "-c", command}, true);
}

bool RunApplication(const std::string& command_line) {
  std::vector<std::string> argv = platform::SplitCommandLine(command_line);
  if (argv.empty() || argv[0].empty()) return false;
  std::string program = FindProgram(argv[0]);
  return StartDetached(program, argv);
}

bool ExecuteCommand(const std::string& command) {
  return StartDetached("/bin/sh", {"/bin/sh", "-c", command}, true);
}

WindowOperationHooks DefaultWindowOperationHooks() {
  return {platform::ShellLaunch, RunRebootCommand, ShowFolderChooser};
}

void RegisterWindowOperations(htmlui::ExternalMethods& methods, WindowOperationHooks hooks) {
  using platform::VT_BSTR;
  using platform::VT_I4;
  htmlui::ExternalMethods* owner = &methods;

  AddOperation(methods, {"closeWindow", kMethod, {}, "ZSClose"},
               [owner](const ScriptArgs&, Variant*) {
                 if (owner->window() != nullptr) owner->window()->RequestClose();
                 return platform::S_OK;
               });
  AddOperation(methods, {"setWindowSize", kMethod, {VT_I4, VT_I4}},
               [owner](const ScriptArgs& args, Variant*) {
                 owner->Debug("ZSWindowSize: %d", args.Int(0));
                 if (owner->window() != nullptr) owner->window()->Place(args.Int(0), args.Int(1));
                 return platform::S_OK;
               });
  AddOperation(methods, {"dragWindow", kMethod, {}, "ZSDragWindow"},
               [owner](const ScriptArgs&, Variant*) -> HRESULT {
                 if (owner->window() == nullptr) return platform::S_OK;
                 // The page stays blocked until the button is released, as in a move loop.
                 auto pending = owner->Defer();
                 owner->window()->BeginDrag([pending]() { pending->Complete(platform::S_OK); });
                 return platform::E_PENDING;
               });
  AddOperation(methods, {"hideWindow", kMethod, {}}, [owner](const ScriptArgs&, Variant*) {
    if (owner->window() != nullptr) owner->window()->Hide();
    owner->Debug("EMHideWindow");
    return platform::S_OK;
  });
  AddOperation(methods, {"showWindow", kMethod, {}}, [owner](const ScriptArgs&, Variant*) {
    if (owner->window() != nullptr) owner->window()->Show();
    owner->Debug("EMShowWindow");
    return platform::S_OK;
  });
  AddOperation(methods, {"terminateWindow", kMethod, {}}, [owner](const ScriptArgs&, Variant*) {
    if (owner->window() != nullptr) owner->window()->Terminate();
    std::_Exit(0);
    return platform::S_OK;
  });
  AddOperation(methods, {"getProperty", kMethodGet, {VT_BSTR}},
               [owner](const ScriptArgs& args, Variant* result) {
                 *result = Variant::Bstr(owner->properties().GetProperty(args.Text(0)));
                 return platform::S_OK;
               });
  AddOperation(methods, {"setProperty", kMethod, {VT_BSTR, VT_BSTR}, "EMSetProperty"},
               [owner](const ScriptArgs& args, Variant*) {
                 owner->Debug("EMSetProperty %s, %s", args.Text(1).c_str(), args.Text(0).c_str());
                 owner->properties().SetProperty(args.Text(0), args.Text(1));
                 return platform::S_OK;
               });
  auto choose_folder = hooks.choose_folder;
  AddOperation(methods, {"selectFolder", kMethodGet, {VT_BSTR}, "EMSelectFolder"},
               [owner, choose_folder](const ScriptArgs& args, Variant* result) -> HRESULT {
                 std::string initial = args.Text(0);
                 auto answer = [owner, initial](const std::optional<std::string>& chosen) {
                   std::string folder = chosen.value_or(initial);
                   owner->Debug("EMSelectFolder args %s, Result %s", initial.c_str(),
                                folder.c_str());
                   return folder;
                 };
                 if (!choose_folder) {
                   *result = Variant::Bstr(answer(std::nullopt));
                   return platform::S_OK;
                 }
                 auto pending = owner->Defer();
                 choose_folder(initial, [pending, answer](std::optional<std::string> chosen) {
                   pending->Complete(platform::S_OK, Variant::Bstr(answer(chosen)));
                 });
                 return platform::E_PENDING;
               });
  auto shell_launch = hooks.shell_launch;
  AddOperation(methods, {"startProgram", kMethod, {VT_BSTR, VT_BSTR}},
               [shell_launch](const ScriptArgs& args, Variant*) {
                 // Failures are not reported to the page.
                 if (shell_launch) shell_launch(args.Text(0), args.Text(1));
                 return platform::S_OK;
               });
  AddOperation(methods, {"openPage", kMethodGet, {VT_BSTR}, "EMOpenPage"},
               [owner, shell_launch](const ScriptArgs& args, Variant* result) {
                 bool ok = shell_launch && platform::Succeeded(shell_launch(args.Text(0), ""));
                 owner->Debug("ZSOpenPage: %s, result: %s", args.Text(0).c_str(), SuccessText(ok));
                 *result = Variant::Bool(ok);
                 return platform::S_OK;
               });
  // Only the count is checked here; an argument that is not text starts nothing.
  AddOperation(methods, {"runApplication", kMethodGet, {VT_BSTR}, "EMRunApplication", false},
               [owner](const ScriptArgs& args, Variant* result) {
                 bool is_text = args.Type(0) == VT_BSTR;
                 bool ok = is_text && RunApplication(args.Text(0));
                 owner->Debug("EMRunApplication: %s, result: %s", args.Text(0).c_str(),
                              SuccessText(ok));
                 *result = Variant::Bool(ok);
                 return platform::S_OK;
               });
  AddOperation(methods, {"executeCommand", kMethodGet, {VT_BSTR}, "EMExecuteCommand"},
               [owner](const ScriptArgs& args, Variant* result) {
                 bool ok = ExecuteCommand(args.Text(0));
                 owner->Debug("EMExecuteCommand: %s, result: %s", args.Text(0).c_str(),
                              SuccessText(ok));
                 *result = Variant::Bool(ok);
                 return platform::S_OK;
               });
  AddOperation(methods,
               {"confirmMessageBox", kMethodGet, {VT_BSTR, VT_BSTR}, "EMConfirmMessageBox"},
               [owner](const ScriptArgs& args, Variant* result) -> HRESULT {
                 auto answer = [owner](DialogResponse response) {
                   bool ok = response == DialogResponse::kOk;
                   owner->Debug("EMConfirmMessageBox Result : %s", ok ? "Close" : "Cancel Close");
                   return Variant::Bool(ok);
                 };
                 if (owner->window() == nullptr) {
                   *result = answer(DialogResponse::kCancel);
                   return platform::S_OK;
                 }
                 auto pending = owner->Defer();
                 owner->window()->ShowMessage(args.Text(0), args.Text(1), DialogButtons::kOkCancel,
                                              [pending, answer](DialogResponse response) {
                                                pending->Complete(platform::S_OK, answer(response));
                                              });
                 return platform::E_PENDING;
               });
  auto reboot = hooks.reboot;
  AddOperation(methods, {"restartSystem", kMethod, {VT_BSTR, VT_BSTR}},
               [owner, reboot](const ScriptArgs& args, Variant*) -> HRESULT {
                 owner->Debug("EMRestartSystem: %s %s", args.Text(0).c_str(), args.Text(1).c_str());
                 if (owner->window() == nullptr) return platform::S_OK;
                 auto pending = owner->Defer();
                 owner->window()->ShowMessage(args.Text(0), args.Text(1), DialogButtons::kOkCancel,
                                              [pending, reboot](DialogResponse response) {
                                                if (response == DialogResponse::kOk && reboot)
                                                  reboot();
                                                pending->Complete(platform::S_OK);
                                              });
                 return platform::E_PENDING;
               });
}

}  // namespace launchweave::operations
