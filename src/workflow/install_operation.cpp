/*
 * The "install" script method gets its work done on a long-operation thread, which checks the
 * package, runs it by its extension and ends with one final callback to the page. OnInstall builds
 * an InstallWork from the script arguments and the passthrough on the calling thread.
 * InstallThreadFunc runs it with a reporter thread alongside. RunPackage refuses packages that
 * fail the verified-download or signed-digest check. It writes the install GUID and any
 * launch-on-exit value to the resume manager's record before the package starts, and offers both
 * log files afterwards.
 */
#include "workflow/install_operation.h"

#include <filesystem>

#include "htmlui/long_operation.h"
#include "operations/resume_operations.h"
#include "platform/guid.h"
#include "platform/text.h"
#include "support/install_context.h"
#include "support/launch_options.h"
#include "support/problem_report.h"
#include "support/registry.h"
#include "workflow/exe_install.h"
#include "workflow/install_switches.h"
#include "workflow/msi_install.h"
#include "workflow/package_digest.h"
#include "workflow/package_log.h"
#include "workflow/package_to_run.h"
#include "workflow/progress_reporter.h"
#include "workflow/result_codes.h"
#include "workflow/workflow_host.h"
#include "workflow/zip_package.h"

namespace launchweave::workflow {
namespace {

using htmlui::ScriptArgs;
using platform::HRESULT;
using platform::Variant;

enum class PackageKind { kUnsupported, kMsi, kExe, kZip };

// Only the last extension counts, compared case-insensitively: "setup.EXE" is kExe, "bundle.ZIP"
// is kZip, and "setup.msp" or a path with no extension is kUnsupported.
PackageKind KindOf(const std::string& package_path) {
  const std::string extension = std::filesystem::path(package_path).extension().string();
  if (platform::EqualsIgnoreCase(extension, ".msi")) return PackageKind::kMsi;
  if (platform::EqualsIgnoreCase(extension, ".exe")) return PackageKind::kExe;
  if (platform::EqualsIgnoreCase(extension, ".zip")) return PackageKind::kZip;
  return PackageKind::kUnsupported;
}

// A resumed run with a valid record keeps the record's GUID, so a launch-on-exit value written
// before the resume still matches; otherwise a new lowercased GUID, or the fallback constant when
// none can be made.
std::string InstallGuid(const operations::ResumeManagerRecord& record, bool resumed) {
  if (resumed && record.valid) return record.guid;
  std::optional<std::string> guid = platform::NewGuid();
  return guid ? platform::AsciiLower(*guid) : kFallbackInstallGuid;
}

void OfferLogFile(WorkflowHost& host, const std::string& path) {
  host.context().report_logs().Add(path);
}

int32_t RunPackage(WorkflowHost& host, const InstallWork& work, PackageKind kind,
                   ReporterContext& context, ReporterThread& reporter) {
  // What runs is exactly what was checked, from where no other account can change it.
  PackageCheck check = [verified = VerifiedDownloadCheck(host),
                        signed_by = SignedDigestCheck(host)](const std::string& path,
                                                             const std::string& sha256) {
    // The download check goes first, and the digest check runs only when it found no problem, so
    // the first problem found is what is returned.
    std::string problem = verified(path, sha256);
    return problem.empty() ? signed_by(path, sha256) : problem;
  };
  // An MSI runs from its own path; every other kind runs from a private copy.
  PreparedPackage prepared = PreparePackageToRun(
      work.package_path, check,
      kind == PackageKind::kMsi ? PackagePlace::kWhereItIs : PackagePlace::kPrivateCopy);
  if (prepared.outcome == PrepareOutcome::kRefused) {
    ReportProblem(host.logger(), prepared.why);
    return kFailure;
  }
  // A missing package fails below as it always did: there is nothing to swap.
  const std::string run_path = prepared.package ? prepared.package->path() : work.package_path;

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
  // The launch-on-exit value is written only when the command line carried one, but the GUID is
  // written on every run, and both before the package starts.
  if (!launch_on_exit.empty()) {
    registry::WriteText(record.key_path, "launchOnExit", launch_on_exit, false);
  }
  registry::WriteText(record.key_path, "guid", guid, false);

  // WaitForCompletion is reached only after a successful install whose reporter actually started;
  // a failed or unreported run returns without waiting.
  const bool reporting = reporter.Start(InstallProgressReporter, context);
  int32_t result = kFailure;
  switch (kind) {
    case PackageKind::kMsi:
      result = InstallMsi(host, run_path, command_line, log_path);
      break;
    case PackageKind::kZip:
      // The ZIP and executable runners get the original package path as well as the path to run.
      result = InstallZip(host, work.package_path, command_line, work.estimated_seconds, run_path);
      break;
    default:
      result = InstallExe(host, work.package_path, command_line, work.estimated_seconds, run_path);
      break;
  }
  if (result == kNoError && reporting) context.WaitForCompletion();
  // Both logs are offered whatever the result, including a failure.
  OfferLogFile(host, log_path);
  OfferLogFile(host, xml_log_path);
  return result;
}

// Arguments are positional: package path, parameters, estimated seconds, callback. The lambda
// copies host and work, so the thread keeps the host alive and owns its work after this handler
// returns.
HRESULT OnInstall(const std::shared_ptr<WorkflowHost>& host, htmlui::OperationContext& context,
                  const ScriptArgs& args, Variant*) {
  InstallWork work;
  work.package_path = args.Text(0);
  const std::string& parameters = args.Text(1);
  work.estimated_seconds = args.Int(2);
  work.command_line =
      InstallCommandLine(context.install().passthrough(), parameters, launch::IsSilentLaunch());
  context.Debug("EMInstall params %ld, %s, %s", static_cast<long>(work.estimated_seconds),
                parameters.c_str(), work.package_path.c_str());
  const HRESULT hr = htmlui::StartLongOperation(
      context, "InstallThreadFunc", args.Function(3),
      [host, work](htmlui::OperationContext&, platform::ScriptFunction& callback) {
        InstallThreadFunc(*host, work, callback);
      });
  if (platform::Failed(hr)) {
    context.Error("EMInstall: CoMarshalInterThreadInterfaceInStream failed with %x",
                  static_cast<uint32_t>(hr));
    return hr;
  }
  context.Debug("EMInstall -- Finish");
  // S_OK means only that the thread started; the outcome reaches the page through the callback.
  return platform::S_OK;
}

HRESULT OnGetLastInstallError(htmlui::OperationContext& context, const ScriptArgs&,
                              Variant* result) {
  // Reads whatever the context last stored; nothing here resets it, so a package that never
  // started leaves the previous code.
  const uint32_t code = context.last_install_error();
  context.Debug("EMGetLastInstallError ErrorCode: %ld", static_cast<long>(code));
  *result = Variant::UI4(code);
  return platform::S_OK;
}

}  // namespace

std::string InstallCommandLine(const std::string& passthrough, const std::string& parameters,
                               bool silent) {
  // The blank is always added: an empty passthrough with "/S" when silent gives " /S /qn".
  std::string command_line = passthrough + " " + parameters;
  if (silent) command_line += " /qn";
  return command_line;
}

std::string PrepareInstallCommandLine(const std::string& command_line, bool is_msi,
                                      const std::string& log_path, const std::string& stub_path,
                                      const std::string& guid, std::string* launch_on_exit) {
  std::string text = command_line;
  // Order matters: $LOGFILE$ is left alone for MSI, then $STUBPATH$ is replaced, and $GUID$ is
  // replaced only inside the LAUNCHONEXIT value, which is spliced back in place.
  // "LAUNCHONEXIT=app?id=$GUID$" with GUID g gives launch_on_exit "app?id=g".
  if (!is_msi) text = ReplacePlaceholder(text, kLogFilePlaceholder, log_path, true);
  text = ReplacePlaceholder(text, kStubPathPlaceholder, stub_path, true);
  // Cleared first, so a caller's earlier value never survives a command line without LAUNCHONEXIT.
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
  InstallStop& stop = host.install_stop();
  // An unsupported extension keeps this result and starts nothing.
  int32_t result = kFileNotExist;
  if (kind != PackageKind::kUnsupported) {
    // The Running scope marks an install in progress; Ended hands it the result, which a stop
    // request can later read back.
    InstallStop::Running running(stop);
    // A stopping installer starts no package; with the publisher's key, only the verified bytes.
    result = stop.requested() ? kCancelled : CheckPackageBeforeRun(host, work.package_path);
    if (result == kNoError) result = RunPackage(host, work, kind, context, reporter);
    running.Ended(result);
    if (stop.requested()) {
      host.context().Error("Install %s ended after a stop signal (%d), install result : %x",
                           work.package_path.c_str(), stop.signal_number(),
                           static_cast<uint32_t>(result));
    }
  }
  // kAbort is not logged as a failure.
  if (result != kNoError && result != kAbort) {
    host.context().Error("Install fail, install path : %s, install result : %x",
                         work.package_path.c_str(), static_cast<uint32_t>(result));
  }
  // The final callback goes out before the reporter thread is joined.
  FinalCallback(context, result, CounterKind::kInstall);
  reporter.Join();
}

htmlui::OperationTable InstallOperations(const std::shared_ptr<WorkflowHost>& host) {
  using platform::VT_BSTR;
  using platform::VT_DISPATCH;
  using platform::VT_I4;
  // "install" takes two strings, an integer and a dispatch callback, and receives the host through
  // WithState; "getLastInstallError" takes no arguments.
  return {
      {"install",
       htmlui::kMethod,
       {VT_BSTR, VT_BSTR, VT_I4, VT_DISPATCH},
       "EMInstall",
       htmlui::WithState(host, OnInstall)},
      {"getLastInstallError", htmlui::kMethod, {}, "EMGetLastInstallError", OnGetLastInstallError},
  };
}

}  // namespace launchweave::workflow
