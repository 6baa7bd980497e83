#include "workflow/self_update.h"

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "app/framework.h"
#include "app/install_context.h"
#include "app/launch_options.h"
#include "downloader/download_meta.h"
#include "htmlui/long_operation.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/registry.h"
#include "workflow/download_operation.h"
#include "workflow/progress_reporter.h"
#include "workflow/result_codes.h"

namespace launchweave::workflow {
namespace {

using platform::DispParams;
using platform::HRESULT;
using platform::Variant;

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kRequestTimeoutSeconds = 120;
// A ".meta" of 2^26 blocks is the most the parser takes; a body beyond that is not metadata.
constexpr size_t kMaxMetaBytes = 8 + 20 * (size_t{1} << 26);

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * count > kMaxMetaBytes) return 0;
  body->append(data, size * count);
  return size * count;
}

// One GET; the status code, or nullopt when no response came. body null: the body is dropped.
std::optional<long> Get(const std::string& url, bool follow_redirects, std::string* body) {
  CurlHandle curl(curl_easy_init());
  if (!curl) return std::nullopt;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "ValidURL");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
  // The same trust as every other transfer: a CA named by SSL_CERT_FILE (tests, a publisher's
  // own host) is honoured, or an https update host could never be reached.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca);
  }
  // A fresh copy, not one a cache kept.
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                          curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  if (body != nullptr) {
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, body);
  } else {
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
  }
  if (curl_easy_perform(curl.get()) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

HRESULT OnIsSkipSelfUpdate(htmlui::ExternalMethods& methods, uint16_t flags,
                           const DispParams& params, Variant* result) {
  HRESULT hr = methods.CheckInvocation(flags, platform::DISPATCH_METHOD, params, {});
  if (platform::Failed(hr)) return hr;
  const bool skip = launch::IsUpdateRun();
  methods.Debug("EMIsSkipUpdate Result: %s", skip ? "skipUpdate" : "update");
  if (result != nullptr) *result = Variant::Bool(skip);
  return platform::S_OK;
}

HRESULT OnIsSilentLaunchStub(htmlui::ExternalMethods& methods, uint16_t flags,
                             const DispParams& params, Variant* result) {
  HRESULT hr = methods.CheckInvocation(flags, platform::DISPATCH_METHOD, params, {});
  if (platform::Failed(hr)) return hr;
  const bool silent = launch::IsSilentLaunch();
  methods.Debug("EMIsSilentLaunchStub Result: %s", silent ? "launch silently" : "launch normal");
  if (result != nullptr) *result = Variant::Bool(silent);
  return platform::S_OK;
}

HRESULT OnIsNeedSelfUpdate(htmlui::ExternalMethods& methods, const std::string& own_path,
                           uint16_t flags, const DispParams& params, Variant* result) {
  HRESULT hr =
      methods.CheckInvocation(flags, platform::DISPATCH_METHOD | platform::DISPATCH_PROPERTYGET,
                              params, {platform::VT_BSTR});
  if (platform::Failed(hr)) return hr;
  const bool need = !IsFileUpToDate(own_path, params.args[0].bstr + ".meta");
  methods.Debug("EMIsNeedSelfUpdate Result: %s", need ? "need update" : "not need update");
  if (result != nullptr) *result = Variant::Bool(need);
  return platform::S_OK;
}

HRESULT OnSelfUpdate(WorkflowHost& host, std::shared_ptr<WorkflowHost> owner,
                     const std::string& own_path, uint16_t flags, const DispParams& params) {
  htmlui::ExternalMethods& methods = host.methods();
  HRESULT hr = methods.CheckInvocation(flags, platform::DISPATCH_METHOD, params,
                                       {platform::VT_DISPATCH, platform::VT_BSTR});
  if (platform::Failed(hr)) return hr;
  hr = htmlui::StartLongOperation(methods, "SelfUpdateThreadFunc", params.args[0].dispatch,
                                  [owner = std::move(owner), own_path,
                                   url = params.args[1].bstr](platform::ScriptFunction& callback) {
                                    SelfUpdateThreadFunc(*owner, own_path, url, &callback);
                                  });
  if (platform::Failed(hr)) {
    methods.Error("ZSUpdateSelf: CoMarshalInterThreadInterfaceInStream failed with %x",
                  static_cast<uint32_t>(hr));
  }
  return hr;
}

}  // namespace

bool IsFileUpToDate(const std::string& path, const std::string& meta_url) {
  const std::optional<long> status = Get(meta_url, false, nullptr);
  if (!status || *status != 200) return true;
  std::string body;
  const std::optional<long> fetched = Get(meta_url, true, &body);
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

std::string SelfUpdateFileName(const std::string& url, const std::string& own_name) {
  const std::string name = FileNameOf(url);
  if (!platform::EqualsIgnoreCase(name, own_name)) return name;
  // The two names differ at most in case; the running file's spelling keeps the new file next
  // to it recognisable on a file system that tells case apart.
  return own_name.substr(0, own_name.find('.')) + "_update.exe";
}

int32_t SelfUpdateThreadFunc(WorkflowHost& host, const std::string& own_path,
                             const std::string& url, platform::ScriptFunction* callback) {
  htmlui::ExternalMethods& methods = host.methods();
  const std::string name = SelfUpdateFileName(url, FileNameOf(own_path));
  const std::string folder = own_path.substr(0, own_path.size() - FileNameOf(own_path).size());
  const std::string download_path = folder + name;
  const std::string key = host.FrameworkKey();
  ReporterContext context(host.properties(), callback, download_path);
  int32_t result = kFailure;
  if (name.empty()) {
    // A URL that names no file would make the folder itself the download target.
    methods.Error("Download fail, download path : %s, download result : %x", download_path.c_str(),
                  static_cast<uint32_t>(result));
  } else {
    registry::WriteText(key, "update_stub_name", name, false);
    ReporterThread reporter;
    const bool reporting = reporter.Start(DownloadProgressReporter, context);
    result = DownloadFile(host, url, download_path, true, true);
    if (result == kNoError) {
      if (reporting) context.WaitForCompletion();
    } else {
      context.SetStatus(result);
      if (result != kAbort) {
        methods.Error("Download fail, download path : %s, download result : %x",
                      download_path.c_str(), static_cast<uint32_t>(result));
      }
    }
    reporter.Join();
  }
  if (result == kNoError) {
    Framework* framework = methods.framework();
    if (framework != nullptr && framework->context != nullptr) {
      framework->context->set_exit_code(kSelfUpdateExitCode);
    }
    registry::WriteText(key, "selfupdate_code", std::to_string(kSelfUpdateExitCode), false);
  } else if (!name.empty()) {
    // Only a completely verified download is handed over: a failed or cancelled one asks for
    // no hand-off, and its partial file (full length, unverified blocks) is not left under the
    // name the launcher would start.
    std::error_code error;
    std::filesystem::remove(download_path, error);
  }
  methods.Debug("Download %s finished.", url.c_str());
  FinalCallback(context, result, CounterKind::kDownload);
  return result;
}

void RegisterSelfUpdateOperations(htmlui::ExternalMethods& methods,
                                  std::shared_ptr<WorkflowHost> host, std::string executable_path) {
  htmlui::ExternalMethods* owner = &methods;
  auto own_path = std::make_shared<const std::string>(
      executable_path.empty() ? platform::ExecutablePath() : std::move(executable_path));
  methods.RegisterMethod("isSkipSelfUpdate",
                         [owner](uint16_t flags, const DispParams& params, Variant* result) {
                           return OnIsSkipSelfUpdate(*owner, flags, params, result);
                         });
  methods.RegisterMethod("isSilentLaunchStub",
                         [owner](uint16_t flags, const DispParams& params, Variant* result) {
                           return OnIsSilentLaunchStub(*owner, flags, params, result);
                         });
  methods.RegisterMethod(
      "isNeedSelfUpdate",
      [owner, own_path](uint16_t flags, const DispParams& params, Variant* result) {
        return OnIsNeedSelfUpdate(*owner, *own_path, flags, params, result);
      },
      platform::DISPATCH_METHOD | platform::DISPATCH_PROPERTYGET);
  methods.RegisterMethod("selfUpdate",
                         [host, own_path](uint16_t flags, const DispParams& params, Variant*) {
                           return OnSelfUpdate(*host, host, *own_path, flags, params);
                         });
}

}  // namespace launchweave::workflow
