#include "workflow/uninstall_operation.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/framework.h"
#include "app/launch_options.h"
#include "app/property_store.h"
#include "htmlui/long_operation.h"
#include "platform/command_mapping.h"
#include "platform/process.h"
#include "platform/registry_hive.h"
#include "platform/state_root.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "services/analytics.h"
#include "support/registry.h"
#include "workflow/result_codes.h"

namespace launchweave::workflow {
namespace {

using platform::DispParams;
using platform::HRESULT;
using platform::Variant;

constexpr char kQuietSwitches[] = " /qn /norestart /l*v ";

// A program named without a folder is looked up on PATH, as process creation from a command
// line does; empty entries do not stand for the current folder. Empty when nothing is found.
std::string ResolveProgram(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty()) continue;
    const std::string candidate = std::string(folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string MaintenanceLogPath(WorkflowHost& host, const std::string& prefix,
                               const std::string& name) {
  std::optional<std::string> folder = platform::GetNamedTempFolder(host.ProductId() + "_log");
  if (!folder) return "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return *folder + MaintenanceLogName(prefix, name, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                                      utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// Copies through a temporary name and renames, so the entry never points at a half-written
// file and a copy that is running (a maintenance run updating its own entry) can be replaced.
bool CopyInstaller(const std::string& source, const std::string& target) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
  const std::string partial = target + ".partial";
  if (!std::filesystem::copy_file(source, partial,
                                  std::filesystem::copy_options::overwrite_existing, error)) {
    std::filesystem::remove(partial, error);
    return false;
  }
  std::filesystem::rename(partial, target, error);
  if (error) std::filesystem::remove(partial, error);
  return !error;
}

void UninstallThreadFunc(WorkflowHost& host, const UninstallOptions& options,
                         const std::string& command_line, const std::string& log_path,
                         platform::ScriptFunction& callback) {
  const int32_t result = RunMaintenanceCommand(host, options, command_line);
  platform::CallScriptFunction(callback, {result});
  Framework* framework = host.methods().framework();
  services::AddReportLogFile(framework != nullptr ? framework->analytics.get() : nullptr, log_path);
  host.methods().Error("UninstallThreadFunc result: %x", static_cast<uint32_t>(result));
}

HRESULT StartUninstall(WorkflowHost& host, std::shared_ptr<WorkflowHost> owner,
                       const UninstallOptions& options, const char* operation,
                       std::shared_ptr<platform::ScriptFunction> callback, std::string command_line,
                       std::string log_path) {
  HRESULT hr = htmlui::StartLongOperation(
      host.methods(), "UninstallThreadFunc", std::move(callback),
      [owner = std::move(owner), options, command_line = std::move(command_line),
       log_path = std::move(log_path)](platform::ScriptFunction& function) {
        UninstallThreadFunc(*owner, options, command_line, log_path, function);
      });
  if (platform::Failed(hr)) {
    host.methods().Error("%s: CoMarshalInterThreadInterfaceInStream failed with %x", operation,
                         static_cast<uint32_t>(hr));
  }
  return hr;
}

HRESULT OnSetUninstallRegistry(WorkflowHost& host, const UninstallOptions& options, uint16_t flags,
                               const DispParams& params) {
  htmlui::ExternalMethods& methods = host.methods();
  methods.Debug("SetUninstallRegistryFromStub");
  HRESULT hr = methods.CheckInvocation(flags, platform::DISPATCH_METHOD, params,
                                       {platform::VT_BOOL, platform::VT_BSTR});
  if (platform::Failed(hr)) return hr;
  const std::string key = UninstallKey(params.args[1].bstr);
  const bool is64 = params.args[0].boolean != platform::VARIANT_FALSE;
  const std::string installer =
      options.executable_path.empty() ? platform::ExecutablePath() : options.executable_path;
  const std::string copy = MaintenanceCopyPath(host.ProductId(), installer);
  // Failures here are silent: the install itself has succeeded and the page has nothing to offer.
  CopyInstaller(installer, copy);
  registry::WriteTyped(key, "UninstallString", copy + " /uninstall ", platform::kRegExpandSz, is64);
  registry::WriteTyped(key, "ModifyPath", copy + " /modify ", platform::kRegExpandSz, is64);
  registry::WriteTyped(key, "WindowsInstaller", "0", platform::kRegDword, is64);
  registry::WriteTyped(key, "DisplayIcon", copy, platform::kRegSz, is64);
  methods.Debug("SetUninstallRegistryFromStub result: success");
  return platform::S_OK;
}

HRESULT OnIsUninstallModeLaunch(WorkflowHost& host, uint16_t flags, const DispParams& params,
                                Variant* result) {
  htmlui::ExternalMethods& methods = host.methods();
  methods.Debug("EMIsUninstallModeLaunch");
  HRESULT hr = methods.CheckInvocation(flags, platform::DISPATCH_METHOD, params, {});
  if (platform::Failed(hr)) return hr;
  const std::optional<std::string> mode = launch::MaintenanceMode();
  if (mode) {
    host.properties().SetProperty("uninstallMode", *mode);
    host.properties().SetProperty("defaultOption", *mode);
  }
  methods.Debug("EMIsUninstallModeLaunch result: %s", mode ? "true" : "false");
  if (result != nullptr) *result = Variant::Bool(mode.has_value());
  return platform::S_OK;
}

HRESULT OnRemoveProgram(WorkflowHost& host, std::shared_ptr<WorkflowHost> owner,
                        const UninstallOptions& options, uint16_t flags, const DispParams& params) {
  htmlui::ExternalMethods& methods = host.methods();
  methods.Debug("EMRemoveProgram");
  HRESULT hr = methods.CheckInvocation(
      flags, platform::DISPATCH_METHOD, params,
      {platform::VT_DISPATCH, platform::VT_BSTR, platform::VT_BOOL, platform::VT_BSTR});
  if (platform::Failed(hr)) return hr;
  const std::string& name = params.args[3].bstr;
  const bool windows_installer = params.args[2].boolean != platform::VARIANT_FALSE;
  const std::string product_code = BracedProductCode(params.args[1].bstr);
  const std::string log_path = MaintenanceLogPath(host, "remove_", name);
  const std::string tail = kQuietSwitches + ("\"" + log_path + "\"");
  std::string command_line = "msiexec.exe /uninstall " + product_code + tail;
  if (!windows_installer) {
    const std::string uninstall =
        registry::ReadText(UninstallKey(product_code), "UninstallString").value_or("");
    if (!uninstall.empty() && uninstall.find("MsiExec.exe") == std::string::npos) {
      methods.Debug("EMRemoveProgram  uninstallstring : %s", uninstall.c_str());
      command_line = uninstall + tail;
    }
  }
  return StartUninstall(host, std::move(owner), options, "EMRemoveProgram", params.args[0].dispatch,
                        std::move(command_line), log_path);
}

HRESULT OnRepairProgram(WorkflowHost& host, std::shared_ptr<WorkflowHost> owner,
                        const UninstallOptions& options, uint16_t flags, const DispParams& params) {
  htmlui::ExternalMethods& methods = host.methods();
  methods.Debug("ZSRepairProgram");
  HRESULT hr =
      methods.CheckInvocation(flags, platform::DISPATCH_METHOD, params,
                              {platform::VT_DISPATCH, platform::VT_BSTR, platform::VT_BSTR});
  if (platform::Failed(hr)) return hr;
  const std::string log_path = MaintenanceLogPath(host, "repair_", params.args[2].bstr);
  std::string command_line = "msiexec.exe /f " + BracedProductCode(params.args[1].bstr) +
                             kQuietSwitches + "\"" + log_path + "\"";
  return StartUninstall(host, std::move(owner), options, "ZSRepairProgram", params.args[0].dispatch,
                        std::move(command_line), log_path);
}

}  // namespace

std::string BracedProductCode(const std::string& product_code) {
  return product_code.find('{') == std::string::npos ? "{" + product_code + "}" : product_code;
}

std::string UninstallKey(const std::string& product_code) {
  return "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
         BracedProductCode(product_code);
}

std::string MaintenanceCopyPath(const std::string& product_id, const std::string& installer) {
  return (platform::CommonAppDataFolder() / "Aldmere" / product_id).string() + "/" +
         std::filesystem::path(installer).filename().string();
}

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
  properties.SetInstallCurrent(0);
  properties.SetInstallTotal(kUninstallProgressTotal);
  const platform::MappedCommand mapped = platform::MapCommandLine(command_line);
  std::optional<pid_t> pid;
  const std::string program = ResolveProgram(mapped.program);
  if (!program.empty()) pid = platform::StartProcessArgv(program, mapped.argv);
  if (!pid) {
    host.methods().Error("Uninstall %s, CreateProcessW failed", command_line.c_str());
    return kFailure;
  }
  int status = 0;
  try {
    std::future<int> exit = std::async(std::launch::async, platform::WaitProcess, *pid);
    for (;;) {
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
  properties.SetInstallCurrent(static_cast<uint32_t>(properties.GetInstallTotal()));
  // Only the low byte of an exit status reaches us; the Windows Installer tool's codes come
  // back through its table.
  const uint32_t exit_code = mapped.windows_installer ? platform::InstallerExitCode(status)
                                                      : static_cast<uint32_t>(status);
  const int32_t result = TransferInstallError(host.logger(), exit_code);
  host.methods().Debug("Uninstall %s, return %d, error handler %d", command_line.c_str(),
                       static_cast<int32_t>(exit_code), result);
  host.external().SetLastInstallError(exit_code);
  return result;
}

void RegisterUninstallOperations(htmlui::ExternalMethods& methods,
                                 std::shared_ptr<WorkflowHost> host, UninstallOptions options) {
  auto shared_options = std::make_shared<const UninstallOptions>(std::move(options));
  methods.RegisterMethod(
      "setUninstallRegistryFromStub",
      [host, shared_options](uint16_t flags, const DispParams& params, Variant*) {
        return OnSetUninstallRegistry(*host, *shared_options, flags, params);
      });
  methods.RegisterMethod("isUninstallModeLaunch",
                         [host](uint16_t flags, const DispParams& params, Variant* result) {
                           return OnIsUninstallModeLaunch(*host, flags, params, result);
                         });
  methods.RegisterMethod(
      "removeProgram", [host, shared_options](uint16_t flags, const DispParams& params, Variant*) {
        return OnRemoveProgram(*host, host, *shared_options, flags, params);
      });
  methods.RegisterMethod(
      "repairProgram", [host, shared_options](uint16_t flags, const DispParams& params, Variant*) {
        return OnRepairProgram(*host, host, *shared_options, flags, params);
      });
}

}  // namespace launchweave::workflow
