#include "workflow/download_operation.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "downloader/download_callback.h"
#include "downloader/download_logger.h"
#include "downloader/download_simple_task.h"
#include "downloader/pull_url_to_file.h"
#include "htmlui/long_operation.h"
#include "platform/curl_handle.h"
#include "platform/text.h"
#include "platform/trusted_path.h"
#include "services/url_tokenizer.h"
#include "support/log_redaction.h"
#include "support/problem_report.h"
#include "support/property_store.h"
#include "support/registry.h"
#include "workflow/file_crc.h"
#include "workflow/progress_reporter.h"
#include "workflow/release_signature.h"
#include "workflow/result_codes.h"
#include "workflow/workflow_host.h"
#include "workflow/zip_package.h"

namespace launchweave::workflow {
namespace {

namespace fs = std::filesystem;
using htmlui::ScriptArgs;
using platform::HRESULT;
using platform::Variant;

constexpr int kVerifiedAttempts = 10;
constexpr auto kRetryPause = std::chrono::milliseconds(1000);

bool EndsAttempts(int32_t code) {
  return code == kNoError || code == kFileNotExist || code == kDiskFull || code == kAbort;
}

// The verified download's observer: progress into the properties, the page's stop request into
// a cancel, and the outcome for the waiting worker.
class VerifiedDownloadCallback : public downloader::IDownloadCallback {
 public:
  explicit VerifiedDownloadCallback(WorkflowHost* host) : host_(host) {}

  void SetTask(downloader::ITask* task) {
    std::lock_guard guard(mutex_);
    task_ = task;
  }

  void OnProgress(std::int64_t current, std::int64_t total) override {
    PropertyStore& properties = host_->properties();
    properties.SetDownloadTotal(total);
    properties.SetDownloadCurrent(current);
    if (host_->context().stop_requested()) CancelTask();
  }

  void OnComplete(HRESULT hr) override {
    if (hr != platform::S_OK && hr != platform::E_ABORT && hr != platform::HRESULT_DISK_FULL) {
      hr = platform::INET_E_DOWNLOAD_FAILURE;
    }
    std::lock_guard guard(mutex_);
    result_ = hr;
    done_ = true;
    task_ = nullptr;
    changed_.notify_all();
  }

  // Waits for the outcome. A stop asked meanwhile cancels the task at once, also when nothing
  // arrives that would bring a progress call (a stalled server).
  HRESULT Wait() {
    std::unique_lock guard(mutex_);
    bool cancelled = false;
    while (!changed_.wait_for(guard, kStopPoll, [this] { return done_; })) {
      if (cancelled || !host_->context().stop_requested()) continue;
      cancelled = true;
      guard.unlock();
      CancelTask();
      guard.lock();
    }
    return result_;
  }

 private:
  static constexpr auto kStopPoll = std::chrono::milliseconds(20);

  void CancelTask() {
    downloader::ITask* task = nullptr;
    {
      std::lock_guard guard(mutex_);
      task = task_;
    }
    // Cancel only asks; a second one changes nothing.
    if (task != nullptr) task->Cancel();
  }

  WorkflowHost* host_;
  std::mutex mutex_;
  std::condition_variable changed_;
  downloader::ITask* task_ = nullptr;  // the worker holds the reference until completion
  bool done_ = false;
  HRESULT result_ = platform::S_OK;
};

// One verified attempt; nullopt when the engine's objects cannot be made.
std::optional<HRESULT> RunVerifiedAttempt(WorkflowHost& host, const std::string& url,
                                          const std::string& meta_url, const std::string& file) {
  using downloader::Ref;
  auto logger = Ref<downloader::ILogger>::Adopt(debug::CreateDownloadLogger(host.logger()));
  auto callback = Ref<VerifiedDownloadCallback>::Adopt(
      downloader::details::Create<VerifiedDownloadCallback>(&host));
  if (!logger || !callback) return std::nullopt;
  auto task = Ref<downloader::ITask>::Adopt(downloader::CreateDownloadSimpleTask(
      url.c_str(), meta_url.c_str(), file.c_str(), callback.get(), logger.get()));
  if (!task) return std::nullopt;
  callback->SetTask(task.get());
  task->Start();
  return callback->Wait();
}

// True when a symbolic link sits at path: a download never writes through one (it could point
// anywhere, and the installer may run as root).
bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The external object's flags and the property store, as the plain transfer's observer sees them.
class TransferControl : public core::IDownloadControl, public core::IPropertySink {
 public:
  explicit TransferControl(WorkflowHost& host) : host_(host) {}
  bool SizeProbe() const override { return host_.context().size_probe(); }
  bool StopRequested() const override { return host_.context().stop_requested(); }
  void SetProperty(const std::string& name, const std::string& value) override {
    host_.properties().SetProperty(name, value);
  }

 private:
  WorkflowHost& host_;
};

std::string CurrentTimestampedUrl(const std::string& url) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int millisecond = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return TimestampedUrl(url, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                        utc.tm_min, utc.tm_sec, millisecond);
}

std::string CrcText(uint32_t crc) { return std::to_string(crc); }

// The CRC-32 and SHA-256 of the file at path, read through trusted folders only.
std::optional<FileSums> TrustedFileSums(const std::string& path) {
  platform::UniqueFd fd = platform::OpenTrustedFile(path, O_RDONLY);
  if (!fd) return std::nullopt;
  return ComputeFileSums(fd.get());
}

// Why the folder that is to hold file cannot be used safely: a link on the way, or a folder
// that another account owns or can write. "" when it can, or when it does not exist yet (the
// transfer then fails as for any missing folder).
std::string UnsafeFolderProblem(const std::string& file) {
  const std::string folder = platform::ParentFolder(file);
  std::string why;
  if (platform::OpenTrustedFolder(folder, &why) || errno == ENOENT) return "";
  return "Download folder " + folder + " cannot be used safely: " + why +
         ". Nothing is downloaded into it; choose a folder that only this account can change.";
}

bool IsZipUrl(const std::string& url) {
  // The extension of the URL's last segment, as the design reads it from the whole text.
  const size_t slash = url.find_last_of('/');
  const size_t dot = url.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return platform::EqualsIgnoreCase(std::string_view(url).substr(dot), ".zip");
}

void ExtractInDownload(WorkflowHost& host, ReporterContext& context, const std::string& file,
                       int32_t* result) {
  PropertyStore& properties = host.properties();
  if (*result == kNoError) {
    context.SetStatus(kRunning);
    ReporterThread reporter;
    reporter.Start(InstallProgressReporter, context);
    // Extraction runs without the shared lock, so the reporter can show it.
    UnzipResult unzip = UnzipPackage(host, file);
    *result = unzip.code;
    properties.SetProperty(file + kUnzipFolderSuffix, unzip.folder);
    properties.SetProperty(file + kExePathSuffix, unzip.setup_folder);
    context.SetStatus(*result);
    // A run resumed after a reboot finds the extraction through this record.
    const std::string key = host.FrameworkKey() + "\\ResumeRecord\\ExtractFolders";
    registry::WriteText(key, file + kUnzipFolderSuffix, unzip.folder, false);
    registry::WriteText(key, file + kExePathSuffix, unzip.setup_folder, false);
    reporter.Join();
  }
  properties.SetDownloadCurrent(properties.GetDownloadTotal());
  properties.SetProperty(kExtractInDownloadProgress, "false");
}

HRESULT OnDownload(const std::shared_ptr<WorkflowHost>& host, htmlui::OperationContext& context,
                   const ScriptArgs& args, Variant*) {
  DownloadWork work;
  work.url = args.Text(0);
  work.file = args.Text(1);
  work.crc = args.Text(2);
  work.secure = args.Flag(3);
  work.resume = args.Flag(4);
  context.Debug("EMDownload params %d, %d, %s, %s, %s", work.resume ? -1 : 0, work.secure ? -1 : 0,
                work.crc.c_str(), work.file.c_str(), work.url.c_str());
  const HRESULT hr = htmlui::StartLongOperation(
      context, "DownloadThreadFunc", args.Function(5),
      [host, work](htmlui::OperationContext&, platform::ScriptFunction& callback) {
        DownloadThreadFunc(*host, work, callback);
      });
  if (platform::Failed(hr)) {
    context.Error("EMDownload: CoMarshalInterThreadInterfaceInStream failed with %x",
                  static_cast<uint32_t>(hr));
    return hr;
  }
  context.Debug("EMDownload -- Finish");
  return platform::S_OK;
}

HRESULT OnStopDownload(htmlui::OperationContext& context, const ScriptArgs&, Variant*) {
  context.SetStopRequested(true);
  return platform::S_OK;
}

HRESULT OnInitDownloadSize(const std::shared_ptr<WorkflowHost>& host,
                           htmlui::OperationContext& context, const ScriptArgs& args, Variant*) {
  std::string url = args.Text(0);
  const std::string temp = args.Text(1) + ".temp";
  if (args.Flag(2)) services::TokenizeUrl(&url, &context.logger());
  context.SetSizeProbe(true);
  TransferControl control(*host);
  core::DownloadCallback observer(&control, &control);
  downloader::PullUrlToFile(url, temp, &observer, downloader::kMaxDownloadLength);
  context.SetSizeProbe(false);
  std::error_code ec;
  fs::remove(temp, ec);
  return platform::S_OK;
}

}  // namespace

std::string TimestampedUrl(const std::string& url, int year, int month, int day, int hour,
                           int minute, int second, int millisecond) {
  return url + (url.find('?') != std::string::npos ? "&" : "?") + "timestamp=" +
         platform::FormatString("%4d%02d%02d%02d%02d%02d%03d", year, month, day, hour, minute,
                                second, millisecond);
}

bool IsVolumeReadOnly(const std::string& path, std::string* folder) {
  std::error_code ec;
  fs::path probe = fs::absolute(fs::path(path), ec).parent_path();
  while (!probe.empty() && !fs::exists(probe, ec) && probe != probe.root_path()) {
    probe = probe.parent_path();
  }
  if (folder != nullptr) *folder = probe.string();
  struct statvfs info {};
  if (statvfs(probe.c_str(), &info) != 0) return false;
  return (info.f_flag & ST_RDONLY) != 0;
}

int32_t DownloadFile(WorkflowHost& host, const std::string& url, const std::string& file,
                     bool secure, bool resume, SignedAs signed_as, std::uint64_t max_bytes) {
  if (host.context().install().https_downloads_only() && !platform::IsHttpsUrl(url)) {
    // Decided here, not by the page: a manifest or page that names a plain address would hand
    // the file to anyone on the network path.
    host.context().Error(
        "Download %s refused: the installer came over https, a plain http download is not "
        "trusted",
        RedactUrlQuery(url).c_str());
    return kFailure;
  }
  std::string transfer_url = url;
  std::string meta_url = url + ".meta";
  if (secure) {
    services::TokenizeUrl(&transfer_url, host.logger());
    services::TokenizeUrl(&meta_url, host.logger());
  }
  // With the publisher's key nothing is transferred before its signature holds.
  std::optional<downloader::SignedDigest> expected;
  if (host.publisher_key()) {
    SignatureUrls urls;
    urls.signature = url + (signed_as == SignedAs::kPackage ? downloader::kMetaSignatureSuffix
                                                            : downloader::kSignatureSuffix);
    if (secure) services::TokenizeUrl(&urls.signature);
    if (resume && signed_as == SignedAs::kPackage) urls.meta = meta_url;
    expected.emplace();
    const int32_t checked = FetchReleaseSignature(host, url, file, signed_as, urls, &*expected);
    if (checked != kNoError) return checked;
  }
  // Checked before every attempt; the engine also opens the file without following a link, for
  // a link planted while an attempt runs.
  auto refused = [&host, &file] {
    if (!IsLink(file)) return false;
    host.context().Error("Download target %s is a symbolic link; it is not written through",
                         file.c_str());
    return true;
  };
  int32_t code = kUnknowError;
  if (resume) {
    for (int attempt = 1; attempt <= kVerifiedAttempts; ++attempt) {
      if (refused()) return kFailure;
      // A stop asked during the pause ends the attempts before another one starts.
      if (host.context().stop_requested()) {
        code = TransferDownloadError(host.logger(), platform::E_ABORT);
        break;
      }
      std::optional<HRESULT> hr = RunVerifiedAttempt(host, transfer_url, meta_url, file);
      if (hr) {
        code = TransferDownloadError(host.logger(), *hr);
      } else {
        TransferDownloadError(host.logger(), platform::E_OUTOFMEMORY);
        code = kUnknowError;
      }
      if (EndsAttempts(code)) break;
      host.RetryPause(kRetryPause);
    }
  } else {
    const std::string timestamped = CurrentTimestampedUrl(transfer_url);
    TransferControl control(host);
    // Attempts that receive data start the count again; ten attempts without any data end it.
    for (int remaining = 10;;) {
      if (refused()) return kFailure;
      core::DownloadCallback observer(&control, &control);
      const HRESULT hr = host.context().stop_requested()
                             ? platform::E_ABORT
                             : downloader::PullUrlToFile(timestamped, file, &observer, max_bytes);
      code = TransferDownloadError(host.logger(), hr);
      if (hr == platform::HRESULT_FILE_TOO_LARGE) {
        // Asking again would only write as much again.
        host.context().Error(
            "Download %s refused: the answer is longer than the %llu bytes it can be",
            RedactUrlQuery(url).c_str(), static_cast<unsigned long long>(max_bytes));
        code = kFailure;
        break;
      }
      if (hr == platform::INET_E_REDIRECT_FAILED) {
        host.context().Error(
            "Download %s refused a redirect off https: a transfer that began on https stays on "
            "https",
            RedactUrlQuery(url).c_str());
        code = kFailure;
        break;
      }
      if (EndsAttempts(code)) break;
      host.RetryPause(kRetryPause);
      if (observer.progressed()) {
        remaining = 10;
      } else if (remaining-- == 1) {
        break;
      }
    }
  }
  code = RefineNetworkResult(code, transfer_url,
                             [&host](const std::string& u) { return host.CheckConnection(u); });
  if (code == kNoError && expected) code = CheckDownloadedFile(host, url, file, *expected);
  return code;
}

void DownloadThreadFunc(WorkflowHost& host, const DownloadWork& work,
                        platform::ScriptFunction& callback) {
  PropertyStore& properties = host.properties();
  ReporterContext context(properties, &callback, work.file);
  int32_t result = kRunning;
  host.context().SetStopRequested(false);

  host.RememberVerifiedFile(work.file, "");
  // Another account must not be able to change what root downloads and later runs.
  const std::string unsafe = UnsafeFolderProblem(work.file);
  if (!unsafe.empty()) {
    ReportProblem(host.logger(), unsafe);
    FinalCallback(context, kVolumeReadOnly, CounterKind::kDownload);
    return;
  }

  // A link at the target is not a downloaded file: its target is neither checked nor trusted.
  std::error_code ec;
  const fs::file_status target = fs::symlink_status(work.file, ec);
  std::string sha256;
  // With the publisher's key a file already there is fetched again (the verified download keeps
  // every block that matches): a CRC-32 proves nothing against a deliberate change.
  if (fs::exists(target) && !fs::is_symlink(target) && !host.publisher_key()) {
    host.context().Debug("File %s exists", work.file.c_str());
    if (!work.crc.empty()) {
      const std::optional<FileSums> sums = TrustedFileSums(work.file);
      if (sums) sha256 = sums->sha256;
      if (work.resume) {
        if (sums && CrcText(sums->crc) == work.crc) result = kNoError;
      } else if (!sums) {
        host.context().Debug("File %s get crc failed", work.file.c_str());
        result = kMd5Error;
      } else if (CrcText(sums->crc) != work.crc) {
        host.context().Debug("File %s crc dismatch", work.file.c_str());
        result = kMd5Error;
      } else {
        result = kNoError;
      }
    }
  }

  const bool extract = IsZipUrl(work.url) && properties.GetProperty(kExtractInDownload) == "true" &&
                       properties.GetProperty("isDownloadOnly") != "true";
  if (extract) properties.SetProperty(kExtractInDownloadProgress, "true");

  if (result != kNoError) {
    std::string volume;
    if (IsVolumeReadOnly(work.file, &volume)) {
      host.context().Error("Download volume is read only %s", volume.c_str());
      result = kVolumeReadOnly;
    } else {
      ReporterThread reporter;
      const bool reporting = reporter.Start(DownloadProgressReporter, context);
      result = DownloadFile(host, work.url, work.file, work.secure, work.resume);
      if (result == kNoError) {
        if (reporting) context.WaitForCompletion();
        const std::optional<FileSums> sums = TrustedFileSums(work.file);
        sha256 = sums ? sums->sha256 : "";
        if (!work.crc.empty()) {
          if (!sums) {
            host.context().Error("Downloaded File %s get crc failed", work.file.c_str());
            result = kMd5Error;
          } else if (CrcText(sums->crc) != work.crc) {
            host.context().Error("Downloaded File %s crc dismatch", work.file.c_str());
            result = kMd5Error;
          }
        }
      } else {
        context.SetStatus(result);
        host.context().Error("Download fail, download path : %s, download result : %x",
                             work.file.c_str(), static_cast<uint32_t>(result));
      }
      reporter.Join();
      host.context().Debug("Download %s finished to %s", work.url.c_str(), work.file.c_str());
    }
  }

  // What the install operation will accept to run (package_to_run.h).
  if (result == kNoError) host.RememberVerifiedFile(work.file, sha256);
  if (extract) ExtractInDownload(host, context, work.file, &result);
  FinalCallback(context, result, CounterKind::kDownload);
}

htmlui::OperationTable DownloadOperations(const std::shared_ptr<WorkflowHost>& host) {
  using platform::VT_BOOL;
  using platform::VT_BSTR;
  using platform::VT_DISPATCH;
  return {
      {"download",
       htmlui::kMethod,
       {VT_BSTR, VT_BSTR, VT_BSTR, VT_BOOL, VT_BOOL, VT_DISPATCH},
       "EMDownload",
       htmlui::WithState(host, OnDownload)},
      {"stopDownload", htmlui::kMethod, {}, "EMStopDownload", OnStopDownload},
      {"initDownloadSize",
       htmlui::kMethod,
       {VT_BSTR, VT_BSTR, VT_BOOL},
       "EMInitDownloadSize",
       htmlui::WithState(host, OnInitDownloadSize)},
  };
}

}  // namespace launchweave::workflow
