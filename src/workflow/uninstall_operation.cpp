/*
 * Registers page operations that make the installer serve as the product's maintenance program.
 * setUninstallRegistryFromStub copies the installer into a per-product folder and points the
 * product's Uninstall entry at that copy, and isUninstallModeLaunch reports the maintenance mode
 * found in the launch arguments. removeProgram and repairProgram build a quiet command line with a
 * verbose, timestamped log, and StartUninstall hands it to a long-operation worker. The worker
 * runs RunMaintenanceCommand, which advances installCurrent one step per wait until the process
 * ends and maps the exit status to a result code. The worker then calls the page back once and
 * registers the log.
 */
#include "workflow/uninstall_operation.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "htmlui/long_operation.h"
#include "platform/command_mapping.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/registry_hive.h"
#include "platform/state_root.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "support/launch_options.h"
#include "support/property_store.h"
#include "support/registry.h"
#include "workflow/result_codes.h"

namespace launchweave::workflow {
namespace {

using htmlui::ScriptArgs;
using platform::HRESULT;
using platform::Variant;

// Appended after the product code or UninstallString. It ends with the space before the quoted log
// path that follows it directly.
constexpr char kQuietSwitches[] = " /qn /norestart /l*v ";

// Returns "<folder><prefix><name>_<UTC stamp>.log" in the product's "<product id>_log" temp
// folder. When that folder is not available it returns "", and the command line then carries an
// empty quoted log path.
std::string MaintenanceLogPath(WorkflowHost& host, const std::string& prefix,
                               const std::string& name) {
  std::optional<std::string> folder = platform::GetNamedTempFolder(host.ProductId() + "_log");
  if (!folder) return "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // The reentrant UTC conversion. tm_year counts from 1900 and tm_mon from 0, hence the +1900 and
  // +1 below.
  gmtime_r(&now, &utc);
  return *folder + MaintenanceLogName(prefix, name, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                                      utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// Copies through a temporary name and renames, so the entry never points at a half-written
// file and a copy that is running (a maintenance run updating its own entry) can be replaced.
bool CopyInstaller(const std::string& source, const std::string& target) {
  std::error_code error;
  // Its error is not checked here, because a missing folder makes the copy below fail anyway.
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
  const std::string partial = target + ".partial";
  // overwrite_existing also replaces a ".partial" left behind by an earlier failed run.
  if (!std::filesystem::copy_file(source, partial,
                                  std::filesystem::copy_options::overwrite_existing, error)) {
    std::filesystem::remove(partial, error);
    return false;
  }
  // Renaming over an existing target replaces it in a single step, so a second call swaps in the
  // new bytes under the same path.
  std::filesystem::rename(partial, target, error);
  // A failed rename leaves no stray ".partial" next to the copy.
  if (error) std::filesystem::remove(partial, error);
  return !error;
}

// The worker body. The page receives the result before the log is registered and the result line
// is logged, so a caller that must see the worker finished waits for that line rather than for the
// callback.
void UninstallThreadFunc(WorkflowHost& host, const UninstallOptions& options,
                         const std::string& command_line, const std::string& log_path,
                         platform::ScriptFunction& callback) {
  const int32_t result = RunMaintenanceCommand(host, options, command_line);
  platform::CallScriptFunction(callback, {result});
  host.context().report_logs().Add(log_path);
  host.context().Error("UninstallThreadFunc result: %x", static_cast<uint32_t>(result));
}

// The lambda holds host and options by shared_ptr and owns the moved command line and log path, so
// all of them outlive this handler's return. operation is used only to name the caller in the
// failure log.
HRESULT StartUninstall(const std::shared_ptr<WorkflowHost>& host,
                       const std::shared_ptr<const UninstallOptions>& options,
                       const char* operation, std::shared_ptr<platform::ScriptFunction> callback,
                       std::string command_line, std::string log_path) {
  const HRESULT hr = htmlui::StartLongOperation(
      host->context(), "UninstallThreadFunc", std::move(callback),
      [host, options, command_line = std::move(command_line), log_path = std::move(log_path)](
          htmlui::OperationContext&, platform::ScriptFunction& function) {
        UninstallThreadFunc(*host, *options, command_line, log_path, function);
      });
  if (platform::Failed(hr)) {
    host->context().Error("%s: CoMarshalInterThreadInterfaceInStream failed with %x", operation,
                          static_cast<uint32_t>(hr));
  }
  return hr;
}

HRESULT OnSetUninstallRegistryFromStub(WorkflowHost& host, const UninstallOptions& options,
                                       const ScriptArgs& args) {
  // Argument 0 is the product code, braced when needed, and argument 1 selects the 64-bit registry
  // view. The copy path depends only on the product id and the installer's file name, so repeated
  // calls refresh the same file and the same values.
  const std::string key = UninstallKey(args.Text(0));
  const bool is64 = args.Flag(1);
  const std::string installer =
      options.executable_path.empty() ? platform::ExecutablePath() : options.executable_path;
  const std::string copy = MaintenanceCopyPath(host.ProductId(), installer);
  // Failures here are silent: the install itself has succeeded and the page has nothing to offer.
  CopyInstaller(installer, copy);
  // UninstallString and ModifyPath start the copy with "/uninstall" or "/modify", the switches
  // that isUninstallModeLaunch later reports as the mode. All four values go to the one view
  // chosen by is64.
  registry::WriteTyped(key, "UninstallString", copy + " /uninstall ", platform::kRegExpandSz, is64);
  registry::WriteTyped(key, "ModifyPath", copy + " /modify ", platform::kRegExpandSz, is64);
  registry::WriteTyped(key, "WindowsInstaller", "0", platform::kRegDword, is64);
  registry::WriteTyped(key, "DisplayIcon", copy, platform::kRegSz, is64);
  host.context().Debug("SetUninstallRegistryFromStub result: success");
  return platform::S_OK;
}

HRESULT OnIsUninstallModeLaunch(const std::shared_ptr<WorkflowHost>& host,
                                htmlui::OperationContext& context, const ScriptArgs&,
                                Variant* result) {
  // When no maintenance switch was given, both properties keep their previous values. The script
  // gets false as a VT_BOOL.
  const std::optional<std::string> mode = launch::MaintenanceMode();
  if (mode) {
    host->properties().SetProperty("uninstallMode", *mode);
    host->properties().SetProperty("defaultOption", *mode);
  }
  context.Debug("EMIsUninstallModeLaunch result: %s", mode ? "true" : "false");
  *result = Variant::Bool(mode.has_value());
  return platform::S_OK;
}

HRESULT OnRemoveProgram(const std::shared_ptr<WorkflowHost>& host,
                        const std::shared_ptr<const UninstallOptions>& options,
                        const ScriptArgs& args) {
  // The arguments are: 0, the name used in the log file name; 1, whether the product is a Windows
  // Installer product; 2, the product code; 3, the callback.
  const std::string& name = args.Text(0);
  const bool windows_installer = args.Flag(1);
  const std::string product_code = BracedProductCode(args.Text(2));
  const std::string log_path = MaintenanceLogPath(*host, "remove_", name);
  const std::string tail = kQuietSwitches + ("\"" + log_path + "\"");
  std::string command_line = "msiexec.exe /uninstall " + product_code + tail;
  // For other products the entry's own UninstallString runs with the same tail, unless that string
  // is missing or contains "MsiExec.exe" (a case-sensitive match). In those cases the msiexec line
  // stays. For example, "\"/p/uninstall.sh\" --remove" becomes "\"/p/uninstall.sh\" --remove /qn
  // /norestart /l*v \"<log>\"".
  if (!windows_installer) {
    const std::string uninstall =
        registry::ReadText(UninstallKey(product_code), "UninstallString").value_or("");
    if (!uninstall.empty() && uninstall.find("MsiExec.exe") == std::string::npos) {
      host->context().Debug("EMRemoveProgram  uninstallstring : %s", uninstall.c_str());
      command_line = uninstall + tail;
    }
  }
  return StartUninstall(host, options, "EMRemoveProgram", args.Function(3), std::move(command_line),
                        log_path);
}

HRESULT OnRepairProgram(const std::shared_ptr<WorkflowHost>& host,
                        const std::shared_ptr<const UninstallOptions>& options,
                        const ScriptArgs& args) {
  // The arguments are: 0, the log name; 1, the product code, always braced; 2, the callback. "/f"
  // asks the Windows Installer tool to repair the product.
  const std::string log_path = MaintenanceLogPath(*host, "repair_", args.Text(0));
  std::string command_line =
      "msiexec.exe /f " + BracedProductCode(args.Text(1)) + kQuietSwitches + "\"" + log_path + "\"";
  return StartUninstall(host, options, "ZSRepairProgram", args.Function(2), std::move(command_line),
                        log_path);
}

}  // namespace

std::string BracedProductCode(const std::string& product_code) {
  // Any "{" anywhere keeps the text as it is. "ABC" becomes "{ABC}", and "{ABC}" is left
  // unchanged.
  return product_code.find('{') == std::string::npos ? "{" + product_code + "}" : product_code;
}

std::string UninstallKey(const std::string& product_code) {
  return "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
         BracedProductCode(product_code);
}

// Only the installer's file name is kept. Installers at different paths with the same file name
// therefore share one copy for a product.
std::string MaintenanceCopyPath(const std::string& product_id, const std::string& installer) {
  return (platform::CommonAppDataFolder() / "Aldmere" / product_id).string() + "/" +
         std::filesystem::path(installer).filename().string();
}

// Only "/" is replaced. For example, "../../etc/x" becomes ".._.._etc_x". Each time field is
// zero-padded to two digits, and the year is printed in a width of four.
std::string MaintenanceLogName(const std::string& prefix, const std::string& name, int year,
                               int month, int day, int hour, int minute, int second) {
  std::string safe_name = name;
  for (char& c : safe_name) {
    if (c == '/') c = '_';
  }
  return prefix + safe_name + "_" +
         platform::FormatString("%4d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second) +
         ".log";
}

int32_t RunMaintenanceCommand(WorkflowHost& host, const UninstallOptions& options,
                              const std::string& command_line) {
  PropertyStore& properties = host.properties();
  // Progress restarts at 0 of 150 before the process starts, so a failed start leaves the page at
  // 0.
  properties.SetInstallCurrent(0);
  properties.SetInstallTotal(kUninstallProgressTotal);
  // Splits the command line into program and argv. The mapping's windows_installer flag decides
  // below how the exit status is read.
  const platform::MappedCommand mapped = platform::MapCommandLine(command_line);
  std::optional<pid_t> pid;
  // The program must be found on PATH and then started. Either failure returns kFailure without
  // waiting.
  if (const std::optional<std::string> program = platform::FindProgramOnPath(mapped.program)) {
    pid = platform::StartProcessArgv(*program, mapped.argv);
  }
  if (!pid) {
    host.context().Error("Uninstall %s, CreateProcessW failed", command_line.c_str());
    return kFailure;
  }
  int status = 0;
  try {
    // The wait runs on its own thread so that this thread can tick the progress. When no thread
    // can be started, std::async throws std::system_error, which the catch below handles.
    std::future<int> exit = std::async(std::launch::async, platform::WaitProcess, *pid);
    for (;;) {
      // Each pass waits at most one 200 ms step, and every unfinished pass adds 1 up to the total.
      // The bar therefore fills after 150 passes (30 s) and then stays full; a process that ends
      // after 3 passes leaves current at 3.
      const bool ended = options.wait_step
                             ? options.wait_step(exit, kUninstallStep)
                             : exit.wait_for(kUninstallStep) == std::future_status::ready;
      if (ended) break;
      const int32_t current = properties.GetInstallCurrent();
      if (current < properties.GetInstallTotal()) {
        properties.SetInstallCurrent(static_cast<uint32_t>(current + 1));
      }
    }
    status = exit.get();
  } catch (const std::system_error&) {
    // No thread for the wait: wait without progress steps.
    status = platform::WaitProcess(*pid);
  }
  // The bar is set to full at the end however far it got, so a quick process jumps straight to 150
  // of 150.
  properties.SetInstallCurrent(static_cast<uint32_t>(properties.GetInstallTotal()));
  // Only the low byte of an exit status reaches us; the Windows Installer tool's codes come
  // back through its table.
  const uint32_t exit_code = mapped.windows_installer ? platform::InstallerExitCode(status)
                                                      : static_cast<uint32_t>(status);
  // Maps the raw code to the page's result; in the tests, 0 gives 0 and 1605 gives 1. The raw code
  // itself is kept as the last install error.
  const int32_t result = TransferInstallError(host.logger(), exit_code);
  host.context().Debug("Uninstall %s, return %d, error handler %d", command_line.c_str(),
                       static_cast<int32_t>(exit_code), result);
  host.context().SetLastInstallError(exit_code);
  return result;
}

htmlui::OperationTable UninstallOperations(const std::shared_ptr<WorkflowHost>& host,
                                           UninstallOptions options) {
  using htmlui::kMethod;
  using htmlui::OperationContext;
  using platform::VT_BOOL;
  using platform::VT_BSTR;
  using platform::VT_DISPATCH;
  // All handlers and their workers share one immutable copy of the options. Each entry lists the
  // script name, its kind, the argument types the dispatch checks, the log name and the handler.
  auto shared = std::make_shared<const UninstallOptions>(std::move(options));
  return {
      {"setUninstallRegistryFromStub",
       kMethod,
       {VT_BSTR, VT_BOOL},
       "SetUninstallRegistryFromStub",
       [host, shared](OperationContext&, const ScriptArgs& args, Variant*) {
         return OnSetUninstallRegistryFromStub(*host, *shared, args);
       }},
      {"isUninstallModeLaunch",
       kMethod,
       {},
       "EMIsUninstallModeLaunch",
       htmlui::WithState(host, OnIsUninstallModeLaunch)},
      {"removeProgram",
       kMethod,
       {VT_BSTR, VT_BOOL, VT_BSTR, VT_DISPATCH},
       "EMRemoveProgram",
       [host, shared](OperationContext&, const ScriptArgs& args, Variant*) {
         return OnRemoveProgram(host, shared, args);
       }},
      {"repairProgram",
       kMethod,
       {VT_BSTR, VT_BSTR, VT_DISPATCH},
       "ZSRepairProgram",
       [host, shared](OperationContext&, const ScriptArgs& args, Variant*) {
         return OnRepairProgram(host, shared, args);
       }},
  };
}

}  // namespace launchweave::workflow
