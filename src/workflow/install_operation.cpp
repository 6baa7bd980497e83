#include "workflow/install_operation.h"

#include <filesystem>

#include "app/framework.h"
#include "app/install_context.h"
#include "app/launch_options.h"
#include "htmlui/long_operation.h"
#include "operations/resume_operations.h"
#include "platform/guid.h"
#include "platform/text.h"
#include "services/analytics.h"
#include "support/registry.h"
#include "workflow/exe_install.h"
#include "workflow/install_switches.h"
#include "workflow/msi_install.h"
#include "workflow/package_log.h"
#include "workflow/progress_reporter.h"
#include "workflow/result_codes.h"
#include "workflow/workflow_host.h"
#include "workflow/zip_package.h"

namespace launchweave::workflow {
namespace {

using platform::DispParams;
using platform::HRESULT;
using platform::Variant;

enum class PackageKind { kUnsupported, kMsi, kExe, kZip };

PackageKind KindOf(const std::string& package_path) {
  const std::string extension = std::filesystem::path(package_path).extension().string();
  if (platform::EqualsIgnoreCase(extension, ".msi")) return PackageKind::kMsi;
  if (platform::EqualsIgnoreCase(extension, ".exe")) return PackageKind::kExe;
  if (platform::EqualsIgnoreCase(extension, ".zip")) return PackageKind::kZip;
  return PackageKind::kUnsupported;
}

std::string InstallGuid(const operations::ResumeManagerRecord& record, bool resumed) {
  if (resumed && record.valid) return record.guid;
  std::optional<std::string> guid = platform::NewGuid();
  return guid ? platform::AsciiLower(*guid) : kFallbackInstallGuid;
}

void OfferLogFile(WorkflowHost& host, const std::string& path) {
  Framework* framework = host.methods().framework();
  services::AddReportLogFile(framework != nullptr ? framework->analytics.get() : nullptr, path);
}

int32_t RunPackage(WorkflowHost& host, const InstallWork& work, PackageKind kind,
                   ReporterContext& context, ReporterThread& reporter) {
  const std::string log_path = PackageLogPath(host);
  const std::string xml_log_path = PackageXmlLogPath(host);

  const bool resumed = launch::GetResumeMode() != launch::kResumeNone;
  const operations::ResumeManagerRecord record =
      operations::ReadResumeManagerRecord(host.FrameworkKey(), resumed);
  const std::string guid = InstallGuid(record, resumed);
  std::string launch_on_exit;
  const std::string command_line =
      PrepareInstallCommandLine(work.command_line, kind == PackageKind::kMsi, log_path,
                                launch::Shortcut().value_or(""), guid, &launch_on_exit);
  if (!launch_on_exit.empty()) {
    registry::WriteText(record.key_path, "launchOnExit", launch_on_exit, false);
  }
  registry::WriteText(record.key_path, "guid", guid, false);

  const bool reporting = reporter.Start(InstallProgressReporter, context);
  int32_t result = kFailure;
  switch (kind) {
    case PackageKind::kMsi:
      result = InstallMsi(host, work.package_path, command_line, log_path);
      break;
    case PackageKind::kZip:
      result = InstallZip(host, work.package_path, command_line, work.estimated_seconds);
      break;
    default:
      result = InstallExe(host, work.package_path, command_line, work.estimated_seconds);
      break;
  }
  if (result == kNoError && reporting) context.WaitForCompletion();
  OfferLogFile(host, log_path);
  OfferLogFile(host, xml_log_path);
  return result;
}

HRESULT OnInstall(WorkflowHost& host, std::shared_ptr<WorkflowHost> owner, uint16_t flags,
                  const DispParams& params) {
  htmlui::ExternalMethods& methods = host.methods();
  methods.Debug("EMInstall");
  HRESULT hr = methods.CheckInvocation(
      flags, platform::DISPATCH_METHOD, params,
      {platform::VT_DISPATCH, platform::VT_I4, platform::VT_BSTR, platform::VT_BSTR});
  if (platform::Failed(hr)) return hr;
  InstallWork work;
  work.package_path = params.args[3].bstr;
  const std::string& parameters = params.args[2].bstr;
  work.estimated_seconds = params.args[1].i4;
  Framework* framework = methods.framework();
  const std::string passthrough = framework != nullptr && framework->context != nullptr
                                      ? framework->context->passthrough()
                                      : "";
  work.command_line = InstallCommandLine(passthrough, parameters, launch::IsSilentLaunch());
  methods.Debug("EMInstall params %ld, %s, %s", static_cast<long>(work.estimated_seconds),
                parameters.c_str(), work.package_path.c_str());
  hr = htmlui::StartLongOperation(
      methods, "InstallThreadFunc", params.args[0].dispatch,
      [owner = std::move(owner), work](platform::ScriptFunction& callback) {
        InstallThreadFunc(*owner, work, callback);
      });
  if (platform::Failed(hr)) {
    methods.Error("EMInstall: CoMarshalInterThreadInterfaceInStream failed with %x",
                  static_cast<uint32_t>(hr));
    return hr;
  }
  methods.Debug("EMInstall -- Finish");
  return platform::S_OK;
}

HRESULT OnGetLastInstallError(WorkflowHost& host, uint16_t flags, const DispParams& params,
                              Variant* result) {
  host.methods().Debug("EMGetLastInstallError");
  HRESULT hr = host.methods().CheckInvocation(flags, platform::DISPATCH_METHOD, params, {});
  if (platform::Failed(hr)) return hr;
  const uint32_t code = host.external().last_install_error();
  host.methods().Debug("EMGetLastInstallError ErrorCode: %ld", static_cast<long>(code));
  if (result != nullptr) *result = Variant::UI4(code);
  return platform::S_OK;
}

}  // namespace

std::string InstallCommandLine(const std::string& passthrough, const std::string& parameters,
                               bool silent) {
  std::string command_line = passthrough + " " + parameters;
  if (silent) command_line += " /qn";
  return command_line;
}

std::string PrepareInstallCommandLine(const std::string& command_line, bool is_msi,
                                      const std::string& log_path, const std::string& stub_path,
                                      const std::string& guid, std::string* launch_on_exit) {
  std::string text = command_line;
  if (!is_msi) text = ReplacePlaceholder(text, kLogFilePlaceholder, log_path, true);
  text = ReplacePlaceholder(text, kStubPathPlaceholder, stub_path, true);
  launch_on_exit->clear();
  if (std::optional<ValueSpan> span = GetLaunchOnExitValue(text)) {
    const std::string value = text.substr(span->start, span->end - span->start);
    *launch_on_exit = ReplacePlaceholder(value, kGuidPlaceholder, guid, false);
    text.replace(span->start, span->end - span->start, *launch_on_exit);
  }
  return text;
}

void InstallThreadFunc(WorkflowHost& host, const InstallWork& work,
                       platform::ScriptFunction& callback) {
  ReporterContext context(host.properties(), &callback, work.package_path);
  ReporterThread reporter;
  const PackageKind kind = KindOf(work.package_path);
  const int32_t result = kind == PackageKind::kUnsupported
                             ? kFileNotExist
                             : RunPackage(host, work, kind, context, reporter);
  if (result != kNoError && result != kAbort) {
    host.methods().Error("Install fail, install path : %s, install result : %x",
                         work.package_path.c_str(), static_cast<uint32_t>(result));
  }
  FinalCallback(context, result, CounterKind::kInstall);
  reporter.Join();
}

void RegisterInstallOperations(htmlui::ExternalMethods& methods,
                               std::shared_ptr<WorkflowHost> host) {
  methods.RegisterMethod("install", [host](uint16_t flags, const DispParams& params, Variant*) {
    return OnInstall(*host, host, flags, params);
  });
  methods.RegisterMethod("getLastInstallError",
                         [host](uint16_t flags, const DispParams& params, Variant* result) {
                           return OnGetLastInstallError(*host, flags, params, result);
                         });
}

}  // namespace launchweave::workflow
