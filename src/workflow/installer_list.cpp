/*
 * Registers the page's updateInstallerList method. Its handler starts
 * UpdateInstallerListThreadFunc as a long operation with the page's callback. The worker downloads
 * to the temporary name while a reporter thread relays progress and renames over the manifest only
 * on success. It then joins the reporter and sends the final callback with the result.
 */
#include "workflow/installer_list.h"

#include <cstdio>
#include <utility>

#include "htmlui/long_operation.h"
#include "workflow/download_operation.h"
#include "workflow/progress_reporter.h"
#include "workflow/result_codes.h"

namespace launchweave::workflow {
namespace {

using htmlui::ScriptArgs;
using platform::HRESULT;
using platform::Variant;

HRESULT OnUpdateInstallerList(const std::shared_ptr<WorkflowHost>& host,
                              htmlui::OperationContext& context, const ScriptArgs& args, Variant*) {
  std::string url = args.Text(0);
  std::string file = args.Text(1);
  const bool secure = args.Flag(2);
  const bool resume = args.Flag(3);
  context.Debug("EMUpdateInstallerList %s %s %d %d", url.c_str(), file.c_str(), secure ? -1 : 0,
                resume ? -1 : 0);
  // The lambda keeps its own copy of the host pointer and owns the strings, so they stay valid on
  // the worker thread after this handler returns.
  const HRESULT hr = htmlui::StartLongOperation(
      context, "UpdateInstallerListThreadFunc", args.Function(4),
      [host, url = std::move(url), file = std::move(file), secure, resume](
          htmlui::OperationContext&, platform::ScriptFunction& callback) {
        UpdateInstallerListThreadFunc(*host, url, file, secure, resume, &callback);
      });
  if (platform::Failed(hr)) {
    context.Error("EMUpdateInstallerList: CoMarshalInterThreadInterfaceInStream failed with %x",
                  static_cast<uint32_t>(hr));
    return hr;
  }
  context.Debug("EMUpdateInstallerList -- Finish");
  return platform::S_OK;
}

}  // namespace

std::string InstallerListTemporaryName(const std::string& file) {
  // The extension of the file's own name: a "." in a folder name is not one.
  const size_t slash = file.find_last_of('/');
  const size_t dot = file.find_last_of('.');
  // For /a.b/list the last dot lies before the last slash, so the name is kept and the download
  // writes straight to the file.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return file;
  return file.substr(0, dot) + "__NEW_FILE__" + file.substr(dot);
}

int32_t UpdateInstallerListThreadFunc(WorkflowHost& host, const std::string& url,
                                      const std::string& file, bool secure, bool resume,
                                      platform::ScriptFunction* callback) {
  ReporterContext context(host.properties(), callback, file);
  // Cleared first so that an earlier stop request does not apply to this download.
  host.context().SetStopRequested(false);
  const std::string temporary = InstallerListTemporaryName(file);
  ReporterThread reporter;
  const bool reporting = reporter.Start(DownloadProgressReporter, context);
  int32_t result = DownloadFile(host, url, temporary, secure, resume, SignedAs::kManifest,
                                kMaxInstallerListBytes);
  if (result == kNoError) {
    // The reporter finishes relaying progress before the file is renamed or the result is
    // reported.
    if (reporting) context.WaitForCompletion();
    // When the temporary name equals the file, the download has already written the manifest and
    // there is nothing to rename.
    if (temporary != file && std::rename(temporary.c_str(), file.c_str()) != 0) {
      // The page must not believe the manifest was refreshed when it was not.
      host.context().Error("Update installerlist %s failed to replace %s", url.c_str(),
                           file.c_str());
      result = kFailure;
    } else {
      host.context().Debug("Update installerlist %s finished to %s", url.c_str(), file.c_str());
    }
  } else {
    // On a failed download only the status is recorded and the manifest is left untouched.
    context.SetStatus(result);
  }
  // Joined before the final callback, so no progress call reaches the page after it.
  reporter.Join();
  FinalCallback(context, result, CounterKind::kDownload);
  return result;
}

htmlui::OperationTable InstallerListOperations(const std::shared_ptr<WorkflowHost>& host) {
  using platform::VT_BOOL;
  using platform::VT_BSTR;
  using platform::VT_DISPATCH;
  // The five argument types match the handler's reads: text at 0 and 1, flags at 2 and 3, the
  // callback at 4.
  return {
      {"updateInstallerList",
       htmlui::kMethod,
       {VT_BSTR, VT_BSTR, VT_BOOL, VT_BOOL, VT_DISPATCH},
       "EMUpdateInstallerList",
       htmlui::WithState(host, OnUpdateInstallerList)},
  };
}

}  // namespace launchweave::workflow
