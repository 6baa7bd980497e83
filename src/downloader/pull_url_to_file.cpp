#include "downloader/pull_url_to_file.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "downloader/http_engine.h"
#include "downloader/task.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"
#include "platform/user_agent.h"

namespace downloader {

namespace lwp = launchweave::platform;

namespace {

constexpr int kAbortPollMs = 50;

HRESULT HresultFromStatus(long status) {
  switch (status) {
    case 404:
    case 410:
      return lwp::INET_E_RESOURCE_NOT_FOUND;
    case 401:
    case 407:
      return lwp::INET_E_AUTHENTICATION_REQUIRED;
    case 403:
      return lwp::E_ACCESSDENIED;
    default:
      return lwp::INET_E_DOWNLOAD_FAILURE;
  }
}

HRESULT HresultFromCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_OK:
    case CURLE_PARTIAL_FILE:
      return lwp::S_OK;  // judged by the length check at the end
    case CURLE_UNSUPPORTED_PROTOCOL:
      return lwp::INET_E_UNKNOWN_PROTOCOL;
    case CURLE_URL_MALFORMAT:
      return lwp::INET_E_INVALID_URL;
    // A server that cannot be reached is "resource not found" to a URL moniker; that is what
    // lets the download operation check the network and tell an offline user so.
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return lwp::INET_E_RESOURCE_NOT_FOUND;
    case CURLE_OPERATION_TIMEDOUT:
      return lwp::INET_E_CONNECTION_TIMEOUT;
    case CURLE_OUT_OF_MEMORY:
      return lwp::E_OUTOFMEMORY;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return lwp::INET_E_SECURITY_PROBLEM;
    default:
      return lwp::INET_E_DOWNLOAD_FAILURE;
  }
}

// Owns the transfer's view of the file: sizes it when the length is announced, writes the data
// at the file pointer and cuts the file at the end, then forwards to the inner callback.
class BSCHolder {
 public:
  BSCHolder(CURL* easy, int file, IBindStatusCallback* inner)
      : easy_(easy), file_(file), inner_(inner) {}

  HRESULT result() const { return result_; }

  static size_t Write(char* data, size_t size, size_t count, void* self) {
    auto* holder = static_cast<BSCHolder*>(self);
    size_t n = size * count;
    if (!holder->BeginData()) return CURL_WRITEFUNC_ERROR;
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(holder->file_, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        holder->write_failed_ = true;
        holder->result_ = HresultFromErrno(w < 0 ? errno : ENOSPC);
        return CURL_WRITEFUNC_ERROR;
      }
      done += static_cast<size_t>(w);
    }
    holder->received_ += n;
    return holder->Notify(holder->received_, BINDSTATUS_DOWNLOADINGDATA) ? n : CURL_WRITEFUNC_ERROR;
  }

  // The response is in: refuse error statuses, announce the length and size the file.
  bool BeginData() {
    if (began_) return true;
    began_ = true;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
      abort_result_ = HresultFromStatus(status);
      return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    maximum_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    if (maximum_ != 0) {
      if (::ftruncate(file_, static_cast<off_t>(maximum_)) != 0 ||
          ::lseek(file_, 0, SEEK_SET) < 0) {
        write_failed_ = true;
        result_ = HresultFromErrno(errno);
        return false;
      }
    }
    return Notify(0, BINDSTATUS_BEGINDOWNLOADDATA);
  }

  // True (and the result fixed to E_ABORT) when the inner callback wants the transfer stopped.
  bool AbortRequested() {
    if (inner_ == nullptr || !inner_->ShouldAbort()) return false;
    abort_result_ = lwp::E_ABORT;
    return true;
  }

  // Forwards a progress notification; false when the inner callback wants the transfer stopped.
  bool Notify(std::uint64_t progress, std::uint32_t status) {
    if (inner_ == nullptr) return true;
    HRESULT hr = inner_->OnProgress(progress, maximum_, status);
    if (lwp::Failed(hr)) {
      abort_result_ = hr;
      return false;
    }
    return true;
  }

  void StopBinding(CURLcode code) {
    HRESULT hr = abort_result_;
    if (lwp::Succeeded(hr)) {
      hr = HresultFromCurlCode(code);
      if (lwp::Succeeded(hr) && !BeginData()) hr = abort_result_;
      if (lwp::Succeeded(hr) && !Notify(received_, BINDSTATUS_ENDDOWNLOADDATA)) hr = abort_result_;
    }
    off_t position = ::lseek(file_, 0, SEEK_CUR);
    struct stat st {};
    if (lwp::Failed(hr)) {
      if (position >= 0) (void)::ftruncate(file_, position);
    } else if (position >= 0 && ::fstat(file_, &st) == 0 && st.st_size != position) {
      hr = lwp::S_FALSE;
      (void)::ftruncate(file_, position);
    }
    if (!write_failed_) result_ = hr;
    if (inner_ != nullptr) inner_->OnStopBinding(hr);
  }

 private:
  CURL* easy_;
  int file_;
  IBindStatusCallback* inner_;
  HRESULT result_ = lwp::E_PENDING;
  HRESULT abort_result_ = lwp::S_OK;
  bool write_failed_ = false;
  bool began_ = false;
  std::uint64_t maximum_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace

HRESULT PullUrlToFile(const std::string& url, const std::string& path, IBindStatusCallback* inner) {
  // Never through a link planted at the path or at a folder on the way, never into a device or
  // a pipe (O_NONBLOCK: a pipe without a reader must not block the open).
  lwp::UniqueFd file = lwp::OpenTrustedFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0644);
  if (!file) return HresultFromErrno(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return HresultFromErrno(EINVAL);
  details::GlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (!easy || !multi) return lwp::E_OUTOFMEMORY;
  std::string user_agent = launchweave::platform::BrowserUserAgent();
  details::ApplyCommonOptions(easy.get(), user_agent.c_str());
  BSCHolder holder(easy.get(), file.get(), inner);
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &BSCHolder::Write);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &holder);
  // Driven here rather than by curl_easy_perform, so that the abort question is asked while a
  // stalled server sends nothing (curl_easy_perform would only return at the receive timeout).
  CURLcode code = CURLE_OK;
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    code = CURLE_OUT_OF_MEMORY;
  } else {
    for (int running = 1;;) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        code = CURLE_RECV_ERROR;
        break;
      }
      int left = 0;
      if (CURLMsg* msg = curl_multi_info_read(multi.get(), &left); msg != nullptr) {
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
        if (running == 0) break;
      }
      if (running == 0) break;
      if (holder.AbortRequested()) {
        code = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      curl_multi_poll(multi.get(), nullptr, 0, kAbortPollMs, nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy.get());
  }
  holder.StopBinding(code);
  return holder.result();
}

}  // namespace downloader
