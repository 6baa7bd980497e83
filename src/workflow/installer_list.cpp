#include "workflow/installer_list.h"

#include <cstdio>
#include <utility>

#include "htmlui/long_operation.h"
#include "workflow/download_operation.h"
#include "workflow/progress_reporter.h"
#include "workflow/result_codes.h"

namespace launchweave::workflow {
namespace {

using platform::DispParams;
using platform::HRESULT;
using platform::Variant;

HRESULT OnUpdateInstallerList(WorkflowHost& host, std::shared_ptr<WorkflowHost> owner,
                              uint16_t flags, const DispParams& params) {
  htmlui::ExternalMethods& methods = host.methods();
  methods.Debug("EMUpdateInstallerList");
  HRESULT hr = methods.CheckInvocation(flags, platform::DISPATCH_METHOD, params,
                                       {platform::VT_DISPATCH, platform::VT_BOOL, platform::VT_BOOL,
                                        platform::VT_BSTR, platform::VT_BSTR});
  if (platform::Failed(hr)) return hr;
  std::string url = params.args[4].bstr;
  std::string file = params.args[3].bstr;
  const bool secure = params.args[2].boolean != platform::VARIANT_FALSE;
  const bool resume = params.args[1].boolean != platform::VARIANT_FALSE;
  methods.Debug("EMUpdateInstallerList %s %s %d %d", url.c_str(), file.c_str(), secure ? -1 : 0,
                resume ? -1 : 0);
  hr = htmlui::StartLongOperation(
      methods, "UpdateInstallerListThreadFunc", params.args[0].dispatch,
      [owner = std::move(owner), url = std::move(url), file = std::move(file), secure,
       resume](platform::ScriptFunction& callback) {
        UpdateInstallerListThreadFunc(*owner, url, file, secure, resume, &callback);
      });
  if (platform::Failed(hr)) {
    methods.Error("EMUpdateInstallerList: CoMarshalInterThreadInterfaceInStream failed with %x",
                  static_cast<uint32_t>(hr));
    return hr;
  }
  methods.Debug("EMUpdateInstallerList -- Finish");
  return platform::S_OK;
}

}  // namespace

std::string InstallerListTemporaryName(const std::string& file) {
  const size_t dot = file.find_last_of('.');
  if (dot == std::string::npos) return file;
  return file.substr(0, dot) + "__NEW_FILE__" + file.substr(dot);
}

int32_t UpdateInstallerListThreadFunc(WorkflowHost& host, const std::string& url,
                                      const std::string& file, bool secure, bool resume,
                                      platform::ScriptFunction* callback) {
  ReporterContext context(host.properties(), callback, file);
  host.external().SetStopRequested(false);
  const std::string temporary = InstallerListTemporaryName(file);
  ReporterThread reporter;
  const bool reporting = reporter.Start(DownloadProgressReporter, context);
  int32_t result = DownloadFile(host, url, temporary, secure, resume);
  if (result == kNoError) {
    if (reporting) context.WaitForCompletion();
    if (temporary != file && std::rename(temporary.c_str(), file.c_str()) != 0) {
      // The page must not believe the manifest was refreshed when it was not.
      host.methods().Error("Update installerlist %s failed to replace %s", url.c_str(),
                           file.c_str());
      result = kFailure;
    } else {
      host.methods().Debug("Update installerlist %s finished to %s", url.c_str(), file.c_str());
    }
  } else {
    context.SetStatus(result);
  }
  reporter.Join();
  FinalCallback(context, result, CounterKind::kDownload);
  return result;
}

void RegisterInstallerListOperations(htmlui::ExternalMethods& methods,
                                     std::shared_ptr<WorkflowHost> host) {
  methods.RegisterMethod("updateInstallerList",
                         [host](uint16_t flags, const DispParams& params, Variant*) {
                           return OnUpdateInstallerList(*host, host, flags, params);
                         });
}

}  // namespace launchweave::workflow
