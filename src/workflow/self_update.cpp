/*
 * Serves the page's self-update calls. SelfUpdateOperations builds the operation table around the
 * running executable's path: isNeedSelfUpdate compares that file block by block with the .meta
 * beside a given URL through IsFileUpToDate, and selfUpdate starts SelfUpdateThreadFunc as a long
 * operation. That function downloads the new installer next to the running one under a name from
 * SelfUpdateFileName, reports progress through a ReporterThread, and on success sets the exit code
 * and records it in the registry; a failed download is removed. Each run ends with one final call
 * to the page.
 */
#include "workflow/self_update.h"

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "downloader/download_meta.h"
#include "htmlui/long_operation.h"
#include "platform/curl_handle.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/install_context.h"
#include "support/launch_options.h"
#include "support/registry.h"
#include "workflow/download_operation.h"
#include "workflow/progress_reporter.h"
#include "workflow/result_codes.h"

namespace launchweave::workflow {
namespace {

using htmlui::OperationContext;
using htmlui::ScriptArgs;
using platform::HRESULT;
using platform::Variant;

constexpr std::chrono::seconds kConnectTimeout{30};
constexpr std::chrono::seconds kRequestTimeout{120};
// Returns the whole count so curl keeps the transfer going while the body is thrown away.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// One GET; the status code, or nullopt when no response came. body null: the body is dropped.
std::optional<long> Get(const std::string& url, bool follow_redirects, std::string* body) {
  platform::CurlPolicy policy;
  policy.user_agent = "ValidURL";
  policy.follow_redirects = follow_redirects;
  policy.connect_timeout = kConnectTimeout;
  policy.total_timeout = kRequestTimeout;
  platform::CurlEasy curl = platform::OpenCurlHandle(policy);
  if (!curl) return std::nullopt;
  // A fresh copy, not one a cache kept.
  platform::CurlHeaders headers;
  if (!platform::AppendHeader(headers, "Cache-Control: no-cache")) return std::nullopt;
  if (!platform::SetCurlUrl(curl.get(), url)) return std::nullopt;
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  // A body beyond what a ".meta" can be is not metadata.
  platform::BoundedAnswer answer(downloader::kMaxMetaBytes);
  // Only a call that wants the body collects it, bounded by the largest .meta; a failure to set
  // that up gives nullopt.
  if (body != nullptr) {
    if (!platform::CollectBoundedAnswer(curl.get(), &answer)) return std::nullopt;
  } else {
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
  }
  if (curl_easy_perform(curl.get()) != CURLE_OK) return std::nullopt;
  if (body != nullptr) *body = std::move(answer.text);
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string FileNameOf(const std::string& path) {
  // Everything after the last slash, or the whole string when there is none; a URL ending in a
  // slash gives an empty name.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

HRESULT OnIsSkipSelfUpdate(OperationContext& context, const ScriptArgs&, Variant* result) {
  const bool skip = launch::IsUpdateRun();
  context.Debug("EMIsSkipUpdate Result: %s", skip ? "skipUpdate" : "update");
  *result = Variant::Bool(skip);
  return platform::S_OK;
}

HRESULT OnIsSilentLaunchStub(OperationContext& context, const ScriptArgs&, Variant* result) {
  const bool silent = launch::IsSilentLaunch();
  context.Debug("EMIsSilentLaunchStub Result: %s", silent ? "launch silently" : "launch normal");
  *result = Variant::Bool(silent);
  return platform::S_OK;
}

HRESULT OnIsNeedSelfUpdate(OperationContext& context, const std::string& own_path,
                           const ScriptArgs& args, Variant* result) {
  // Not up to date means an update is needed; the page's URL gets .meta appended to reach its
  // block list.
  const bool need = !IsFileUpToDate(own_path, args.Text(0) + ".meta");
  context.Debug("EMIsNeedSelfUpdate Result: %s", need ? "need update" : "not need update");
  *result = Variant::Bool(need);
  return platform::S_OK;
}

HRESULT OnSelfUpdate(const std::shared_ptr<WorkflowHost>& host, const std::string& own_path,
                     const ScriptArgs& args) {
  OperationContext& context = host->context();
  // The lambda holds its own copy of the host's shared pointer, so the host lives as long as the
  // work needs it.
  const HRESULT hr = htmlui::StartLongOperation(
      context, "SelfUpdateThreadFunc", args.Function(1),
      [host, own_path, url = args.Text(0)](OperationContext&, platform::ScriptFunction& callback) {
        SelfUpdateThreadFunc(*host, own_path, url, &callback);
      });
  if (platform::Failed(hr)) {
    context.Error("ZSUpdateSelf: CoMarshalInterThreadInterfaceInStream failed with %x",
                  static_cast<uint32_t>(hr));
  }
  return hr;
}

}  // namespace

bool IsFileUpToDate(const std::string& path, const std::string& meta_url) {
  // The first GET follows no redirect; any status but 200, or no answer, counts as up to date, so
  // no update is asked for.
  const std::optional<long> status = Get(meta_url, false, nullptr);
  if (!status || *status != 200) return true;
  std::string body;
  const std::optional<long> fetched = Get(meta_url, true, &body);
  // Once the first request got 200, a failed fetch, unparsable metadata or an unreadable own file
  // count as out of date.
  if (!fetched || *fetched != 200) return false;
  const auto meta = downloader::CreateDownloadMetaSimple(
      reinterpret_cast<const uint8_t*>(body.data()), body.size());
  if (!meta) return false;
  const auto own = downloader::MakeDownloadMeta(path);
  if (!own) return false;
  // Blocks are compared as far as the file goes; one beyond the metadata's count differs.
  if (own->digests.size() > meta->digests.size()) return false;
  for (size_t i = 0; i < own->digests.size(); ++i) {
    if (own->digests[i] != meta->digests[i]) return false;
  }
  return true;
}

// For url .../setup.exe and own name Setup.exe the names match ignoring case, giving
// Setup_update.exe; for .../Setup2.exe the result is Setup2.exe.
std::string SelfUpdateFileName(const std::string& url, const std::string& own_name) {
  const std::string name = FileNameOf(url);
  if (!platform::EqualsIgnoreCase(name, own_name)) return name;
  // The two names differ at most in case; the running file's spelling keeps the new file next
  // to it recognisable on a file system that tells case apart.
  return own_name.substr(0, own_name.find('.')) + "_update.exe";
}

int32_t SelfUpdateThreadFunc(WorkflowHost& host, const std::string& own_path,
                             const std::string& url, platform::ScriptFunction* callback) {
  const std::string name = SelfUpdateFileName(url, FileNameOf(own_path));
  // Strips the file name and keeps the trailing slash: /opt/app/Setup.exe gives /opt/app/.
  const std::string folder = own_path.substr(0, own_path.size() - FileNameOf(own_path).size());
  const std::string download_path = folder + name;
  const std::string key = host.FrameworkKey();
  ReporterContext context(host.properties(), callback, download_path);
  int32_t result = kFailure;
  // No reporter is started for an empty name; the final call below still reports kFailure.
  if (name.empty()) {
    // A URL that names no file would make the folder itself the download target.
    host.context().Error("Download fail, download path : %s, download result : %x",
                         download_path.c_str(), static_cast<uint32_t>(result));
  } else {
    registry::WriteText(key, "update_stub_name", name, false);
    ReporterThread reporter;
    // Started before the transfer so progress reaches the page while DownloadFile runs; when no
    // thread starts, the download goes on without progress calls.
    const bool reporting = reporter.Start(DownloadProgressReporter, context);
    result = DownloadFile(host, url, download_path, true, true);
    if (result == kNoError) {
      // On success the reporter itself moves the status from 10 to 0, and waiting for that keeps
      // its last progress call ahead of the final one; without a reporter nothing would move it,
      // so the wait is skipped.
      if (reporting) context.WaitForCompletion();
    } else {
      // Any other result ends the reporter's run; kAbort alone is kept out of the error log.
      context.SetStatus(result);
      if (result != kAbort) {
        host.context().Error("Download fail, download path : %s, download result : %x",
                             download_path.c_str(), static_cast<uint32_t>(result));
      }
    }
    // Joined in both branches before FinalCallback, so the reporter has stopped by the time the
    // counters are reset.
    reporter.Join();
  }
  if (result == kNoError) {
    // Success sets the exit code to kSelfUpdateExitCode and stores the same value under
    // selfupdate_code.
    host.context().install().set_exit_code(kSelfUpdateExitCode);
    registry::WriteText(key, "selfupdate_code", std::to_string(kSelfUpdateExitCode), false);
  } else if (!name.empty()) {
    // Only a completely verified download is handed over: a failed or cancelled one asks for
    // no hand-off, and its partial file (full length, unverified blocks) is not left under the
    // name the launcher would start.
    std::error_code error;
    std::filesystem::remove(download_path, error);
  }
  host.context().Debug("Download %s finished.", url.c_str());
  // Reached on every path, the empty name included, so the page gets exactly one final call with
  // the result.
  FinalCallback(context, result, CounterKind::kDownload);
  return result;
}

htmlui::OperationTable SelfUpdateOperations(const std::shared_ptr<WorkflowHost>& host,
                                            std::string executable_path) {
  using platform::VT_BSTR;
  using platform::VT_DISPATCH;
  const std::string own_path =
      executable_path.empty() ? platform::ExecutablePath() : std::move(executable_path);
  // isNeedSelfUpdate takes the URL and returns a bool; selfUpdate takes the URL and the page's
  // callback, which is argument 1.
  return {
      {"isSkipSelfUpdate", htmlui::kMethod, {}, nullptr, OnIsSkipSelfUpdate},
      {"isSilentLaunchStub", htmlui::kMethod, {}, nullptr, OnIsSilentLaunchStub},
      {"isNeedSelfUpdate",
       htmlui::kMethodGet,
       {VT_BSTR},
       nullptr,
       [own_path](OperationContext& context, const ScriptArgs& args, Variant* result) {
         return OnIsNeedSelfUpdate(context, own_path, args, result);
       }},
      {"selfUpdate",
       htmlui::kMethod,
       {VT_BSTR, VT_DISPATCH},
       nullptr,
       [host, own_path](OperationContext&, const ScriptArgs& args, Variant*) {
         return OnSelfUpdate(host, own_path, args);
       }},
  };
}

}  // namespace launchweave::workflow
