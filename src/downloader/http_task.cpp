/*
 * HttpTask runs one GET through the HttpEngine, optionally ranged and guarded by If-Range. Start
 * builds the curl handle on the caller's thread, then posts to the engine the step that adds it.
 * The header callback reports the final response head once through ProcessHeader. The write
 * callback packs body bytes into blocks of kBlockSize handed to OnData. OnTransferDone flushes the
 * tail and finishes the task. Enter and Leave bracket every callback's use of the task, and a
 * failed Enter means the task is finishing. Close then runs on the engine thread, reports the
 * result through OnComplete and gives back the reference Start took.
 */
#include "downloader/http_task.h"

#include <strings.h>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "downloader/content_range.h"
#include "platform/curl_handle.h"
#include "platform/user_agent.h"
#include "support/log_redaction.h"

namespace downloader {

namespace lwp = launchweave::platform;

namespace {

// Win32 error number of an HRESULT made by HRESULT_FROM_WIN32, for log lines.
unsigned Win32Code(HRESULT hr) { return static_cast<unsigned>(hr) & 0xFFFFu; }

// Request index -1 asks curl for the last response, which is the final one after redirects. A
// missing header gives an empty string.
std::string ReadHeader(CURL* request, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(request, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
  return header->value;
}

}  // namespace

HttpTask::HttpTask(std::string url, HttpRange&& range, IHttpCallback* callback, ILogger* logger)
    : url_(std::move(url)),
      offset_(range.offset),
      size_(range.size),
      etag_(std::move(range.etag)),
      callback_(callback),
      logger_(logger) {}

// request_ is already null once Close has run, and pending_.data may never have been allocated.
HttpTask::~HttpTask() {
  if (request_ != nullptr) curl_easy_cleanup(request_);
  curl_slist_free_all(headers_);
  std::free(pending_.data);
}

void HttpTask::Start() {
  Begin();
  logger_->Log("HttpTask::Start", "Start %s (OFFSET:%" PRId64 ",SIZE:%" PRId64 ",ETAG:%s).",
               url_.c_str(), offset_, size_, etag_.c_str());
  // A failure in either step completes synchronously: OnComplete runs before Start returns, and no
  // self-reference is taken.
  HRESULT hr = CreateSession();
  if (lwp::Succeeded(hr)) hr = Connect();
  if (lwp::Failed(hr)) {
    // Nothing reached the engine: complete here; the run state stays as Begin left it.
    if (request_ != nullptr) {
      curl_easy_cleanup(request_);
      request_ = nullptr;
    }
    Ref<IHttpCallback> callback = std::move(callback_);
    callback->OnComplete(hr);
    return;
  }

  // Balanced by the Release at the end of Close.
  AddRef();  // given back after OnComplete

  // A size of 0 sends no Range header and fetches the whole resource. For example, offset 3145728
  // with size 1048576 sends "Range: bytes=3145728-4194303".
  if (size_ != 0) {
    char range[64];
    std::snprintf(range, sizeof range, "Range: bytes=%" PRId64 "-%" PRId64, offset_,
                  offset_ + size_ - 1);
    headers_ = curl_slist_append(headers_, range);
    logger_->Log("HttpTask::SetRange", "%s", range);
    // With If-Range, a server whose ETag no longer matches answers with the whole body instead of
    // the range.
    if (!etag_.empty()) {
      std::string if_range = "If-Range: " + etag_;
      headers_ = curl_slist_append(headers_, if_range.c_str());
      logger_->Log("HttpTask::SetIfRange", "%s", if_range.c_str());
    }
    curl_easy_setopt(request_, CURLOPT_HTTPHEADER, headers_);
  }

  bool posted = details::HttpEngine::Instance().Post([this] {
    // The task may already be finishing (cancelled, for instance) by the time the engine runs
    // this; then nothing is added.
    if (!Enter()) return;
    if (details::HttpEngine::Instance().Add(request_, this)) {
      added_ = true;
    } else {
      logger_->Log("HttpTask::SendRequest", "HttpSendRequestA failed: %u.",
                   Win32Code(lwp::HRESULT_INTERNET_INTERNAL_ERROR));
      Finish(lwp::HRESULT_INTERNET_INTERNAL_ERROR);
    }
    Leave();
  });
  // With no engine, Finish leads to CloseAction, which closes the task right here.
  if (!posted) {
    logger_->Log("HttpTask::SendRequest", "HttpSendRequestA failed: %u.",
                 Win32Code(lwp::HRESULT_INTERNET_INTERNAL_ERROR));
    Finish(lwp::HRESULT_INTERNET_INTERNAL_ERROR);
  }
  Leave();
}

HRESULT HttpTask::CreateSession() {
  user_agent_ = launchweave::platform::BrowserUserAgent();
  request_ = curl_easy_init();
  if (request_ == nullptr) {
    logger_->Log("HttpTask::CreateSession", "InternetOpenA failed: %u.",
                 Win32Code(lwp::E_OUTOFMEMORY));
    return lwp::E_OUTOFMEMORY;
  }
  details::ApplyCommonOptions(request_, user_agent_.c_str());
  return lwp::S_OK;
}

HRESULT HttpTask::Connect() {
  CURLU* parts = curl_url();
  if (parts == nullptr) return lwp::E_OUTOFMEMORY;
  // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so the scheme check below decides. Only http
  // and https pass; other schemes fail with the same code but log nothing.
  CURLUcode rc = curl_url_set(parts, CURLUPART_URL, url_.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* scheme = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0);
  HRESULT hr = lwp::S_OK;
  if (rc != CURLUE_OK) {
    logger_->Log("HttpTask::Connect", "InternetCrackUrlW failed: %u.",
                 Win32Code(lwp::HRESULT_INTERNET_INVALID_URL));
    hr = lwp::HRESULT_INTERNET_INVALID_URL;
  } else if (std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0) {
    hr = lwp::HRESULT_INTERNET_INVALID_URL;
  }
  curl_free(scheme);
  curl_url_cleanup(parts);
  if (lwp::Failed(hr)) return hr;

  if (!lwp::SetCurlUrl(request_, url_)) return lwp::HRESULT_INTERNET_INVALID_URL;
  curl_easy_setopt(request_, CURLOPT_HEADERFUNCTION, &HttpTask::HeaderCallback);
  curl_easy_setopt(request_, CURLOPT_HEADERDATA, this);
  // Header lines of a proxy's CONNECT reply are kept from HeaderCallback, so they cannot be taken
  // for the server's head.
  curl_easy_setopt(request_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(request_, CURLOPT_WRITEFUNCTION, &HttpTask::WriteCallback);
  curl_easy_setopt(request_, CURLOPT_WRITEDATA, this);
  return lwp::S_OK;
}

void HttpTask::Cancel() {
  logger_->Log("HttpTask::Cancel", "Cancel");
  Finish(kHttpCancelled);
}

void HttpTask::CloseAction() {
  // Runs under the task mutex; the engine thread removes the transfer and completes the task.
  if (close_posted_) return;
  // close_posted_ makes sure Close is posted at most once, however often finishing is requested.
  close_posted_ = true;
  if (!details::HttpEngine::Instance().Post([this] { Close(); })) {
    // No engine: nothing can be running on it either, so complete here.
    Close();
  }
}

size_t HttpTask::HeaderCallback(char* data, size_t size, size_t count, void* self) {
  auto* task = static_cast<HttpTask*>(self);
  size_t n = size * count;
  static constexpr char kLocation[] = "location:";
  // A status line starts a new response, so a flag set by an earlier redirect does not hide the
  // final head.
  if (n >= 5 && std::strncmp(data, "HTTP/", 5) == 0) {
    task->redirecting_ = false;  // a new response begins
  } else if (n > sizeof kLocation && strncasecmp(data, kLocation, sizeof kLocation - 1) == 0) {
    long status = 0;
    curl_easy_getinfo(task->request_, CURLINFO_RESPONSE_CODE, &status);
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      task->redirecting_ = true;
      std::string target(data + sizeof kLocation - 1, n - (sizeof kLocation - 1));
      while (!target.empty() && (target.back() == '\r' || target.back() == '\n')) target.pop_back();
      while (!target.empty() && target.front() == ' ') target.erase(0, 1);
      // A redirect may hand out a fresh signed URL that nobody registered as a secret.
      task->logger_->Log("HttpTask::InternetStatusCallback", "INTERNET_STATUS_REDIRECT %s",
                         launchweave::RedactUrlQuery(target).c_str());
      if (lwp::IsHttpsUrl(task->url_) && target.find("://") != std::string::npos &&
          !lwp::IsHttpsUrl(target)) {
        // curl refuses to follow it (SetCurlUrl); the log says why the transfer ends.
        task->logger_->Log("HttpTask::InternetStatusCallback",
                           "Redirect refused: a transfer that began on https stays on https.");
      }
    }
  } else if ((n == 2 && data[0] == '\r') || (n == 1 && data[0] == '\n')) {
    // The end of a response head. The final response's head is reported at once, before any
    // body byte: a server that answers and then stalls must still be judged on its answer.
    long status = 0;
    curl_easy_getinfo(task->request_, CURLINFO_RESPONSE_CODE, &status);
    // Status 1xx interim heads and redirect heads are skipped. header_done_ keeps the final head
    // from being reported twice.
    if (status >= 200 && !task->redirecting_ && !task->header_done_) {
      // A return value other than n makes curl abort the transfer.
      if (!task->Enter()) return CURL_WRITEFUNC_ERROR;
      task->ProcessHeader();
      task->Leave();
    }
  }
  return n;
}

void HttpTask::ProcessHeader() {
  header_done_ = true;
  HttpHeader header;
  long status = 0;
  if (curl_easy_getinfo(request_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
    logger_->Log("HttpTask::GetStatusCode", "HttpQueryInfoA failed %u.", 12150u);
    // A missing status is reported as -1.
    status = -1;
  }
  header.status = static_cast<std::int32_t>(status);
  header.etag = ReadHeader(request_, "ETag");
  header.last_modified = ReadHeader(request_, "Last-Modified");
  std::string range = ReadHeader(request_, "Content-Range");
  if (!range.empty()) {
    if (const auto parsed = ParseContentRange(range)) {
      header.offset = parsed->first;
      header.size = parsed->size;
      header.total = parsed->total;
    } else {
      logger_->Log("HttpTask::GetContentRange", "Unknown content range %s.", range.c_str());
    }
  }
  // Without a usable Content-Range, the total comes from Content-Length. For example, a 200 reply
  // of 5247201 bytes gives a total and a size of 5247201, while a length of 0 or unknown leaves
  // size as it was.
  if (header.total < 0) {
    curl_off_t length = -1;
    curl_easy_getinfo(request_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    header.total = length;
    if (length > 0) header.size = length;
  }
  logger_->Log("HttpTask::ProcessHeader",
               "%d (OFFSET:%" PRId64 " SIZE:%" PRId64 " TOTAL:%" PRId64 " ETAG:%s).", header.status,
               header.offset, header.size, header.total, header.etag.c_str());
  callback_->OnHeader(&header);
}

bool HttpTask::DeliverPending() {
  if (pending_.size == 0) return true;
  // The same buffer is refilled after OnData returns, so the callback must take what it needs
  // during the call.
  callback_->OnData(&pending_);
  pending_.size = 0;
  return true;
}

size_t HttpTask::WriteCallback(char* data, size_t size, size_t count, void* self) {
  auto* task = static_cast<HttpTask*>(self);
  size_t n = size * count;
  // Once the task is finishing no more data is taken: the transfer stops here.
  if (!task->Enter()) return CURL_WRITEFUNC_ERROR;
  // Makes sure OnHeader comes before the first OnData even when no blank line ended the head.
  if (!task->header_done_) task->ProcessHeader();
  size_t taken = 0;
  while (taken < n) {
    if (task->pending_.data == nullptr) {
      // Allocated once, on first data, and kept until the destructor.
      task->pending_.data = static_cast<std::uint8_t*>(std::malloc(kBlockSize));
      if (task->pending_.data == nullptr) {
        task->logger_->Log("HttpTask::ProcessData", "Buffer::SetSize(%u) failed.",
                           static_cast<unsigned>(kBlockSize));
        task->Finish(lwp::E_OUTOFMEMORY);
        task->Leave();
        return CURL_WRITEFUNC_ERROR;
      }
    }
    // Copies in pieces that fill one block at a time. For example, with 1000000 bytes pending and
    // a 100000-byte chunk, 48576 bytes complete the block, it is delivered, and the remaining
    // 51424 start the next block.
    size_t room = static_cast<size_t>(kBlockSize) - task->pending_.size;
    size_t piece = n - taken < room ? n - taken : room;
    std::memcpy(task->pending_.data + task->pending_.size, data + taken, piece);
    task->pending_.size += static_cast<std::uint32_t>(piece);
    taken += piece;
    if (task->pending_.size == kBlockSize) task->DeliverPending();
  }
  task->Leave();
  return n;
}

void HttpTask::OnTransferDone(CURLcode code) {
  if (!Enter()) return;  // finishing: the close is already on its way
  long status = 0;
  curl_easy_getinfo(request_, CURLINFO_RESPONSE_CODE, &status);
  // A response whose head was never reported still gets OnHeader before the last data and the
  // completion.
  if (!header_done_ && status != 0) ProcessHeader();
  DeliverPending();
  HRESULT hr = details::HresultFromCurl(code);
  if (lwp::Succeeded(hr)) {
    logger_->Log("HttpTask::ProcessData", "Complete.");
  } else {
    logger_->Log("HttpTask::InternetStatusCallback", "INTERNET_STATUS_REQUEST_COMPLETE failed: %u.",
                 Win32Code(hr));
    logger_->Log("HttpTask::InternetStatusCallback", "curl: %s", curl_easy_strerror(code));
  }
  // A transfer that curl reports as cut short finishes with S_OK. The callback learns the real
  // amount only from the bytes it received.
  Finish(hr);
  Leave();
}

void HttpTask::Close() {
  // Only a handle the engine accepted is removed. A task closed before the add step ran, or after
  // Add failed, was never in the multi handle.
  if (added_) {
    details::HttpEngine::Instance().Remove(request_);
    added_ = false;
  }
  curl_easy_cleanup(request_);
  request_ = nullptr;
  HRESULT result;
  {
    std::lock_guard lock(task_mutex());
    result = result_;
  }
  // The callback is moved out, so OnComplete is called through the last reference and the task no
  // longer holds one afterwards.
  Ref<IHttpCallback> callback = std::move(callback_);
  callback->OnComplete(result);
  callback.reset();
  Release();
}

ITask* CreateHttpTask(const char* url, HttpRange&& range, IHttpCallback* callback,
                      ILogger* logger) {
  // Any null argument gives nullptr and no task.
  if (url == nullptr || callback == nullptr || logger == nullptr) return nullptr;
  return details::Create<HttpTask>(std::string(url), std::move(range), callback, logger);
}

}  // namespace downloader
