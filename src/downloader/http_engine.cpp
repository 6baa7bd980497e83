/*
 * One process-wide engine thread drives every transfer through a single curl multi handle. Each
 * loop turn swaps out the queued work under the mutex and runs it without the lock. It then lets
 * curl make progress and passes each finished transfer to the sink stored in its handle's private
 * pointer. Finally it polls for up to 1 s unless new work is already waiting. Post wakes the poll;
 * if the multi handle or the thread could not be created, multi stays null and Post refuses all
 * work.
 */
#include "downloader/http_engine.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/curl_handle.h"

namespace downloader::details {

namespace lwp = launchweave::platform;

// Held by raw pointer and deleted in the engine's destructor, after the thread has been joined.
struct HttpEngine::State {
  std::mutex mutex;  // guards queue and stopping
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  CURLM* multi = nullptr;
  std::thread thread;
};

HttpEngine& HttpEngine::Instance() {
  // A function-local static: created on the first Instance call and destroyed at process exit.
  static HttpEngine engine;
  return engine;
}

HttpEngine::HttpEngine() : state_(new State) {
  GlobalInit();
  state_->multi = curl_multi_init();
  // Without a multi handle no thread starts, and Post returns false from then on.
  if (state_->multi == nullptr) return;
  State* s = state_;
  try {
    s->thread = std::thread([s] {
      for (;;) {
        std::deque<std::function<void()>> work;
        {
          std::lock_guard lock(s->mutex);
          if (s->stopping) break;
          // Swapping empties the queue at once, so work items can Post more work without blocking
          // on the mutex.
          work.swap(s->queue);
        }
        for (auto& item : work) item();
        int running = 0;
        curl_multi_perform(s->multi, &running);
        int left = 0;
        // Reads every pending message. Each sink comes from CURLOPT_PRIVATE, set in Add, and may
        // be null for a handle added without one.
        while (CURLMsg* msg = curl_multi_info_read(s->multi, &left)) {
          if (msg->msg != CURLMSG_DONE) continue;
          ITransferSink* sink = nullptr;
          curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &sink);
          CURLcode code = msg->data.result;
          if (sink != nullptr) sink->OnTransferDone(code);
        }
        {
          std::lock_guard lock(s->mutex);
          // Work posted while this turn ran skips the poll, so it is not delayed by up to a
          // second.
          if (!s->queue.empty() || s->stopping) continue;
        }
        curl_multi_poll(s->multi, nullptr, 0, 1000, nullptr);
      }
    });
  } catch (...) {
    // Thread creation failed: the multi handle is dropped, and Post refuses from then on.
    curl_multi_cleanup(state_->multi);
    state_->multi = nullptr;
  }
}

HttpEngine::~HttpEngine() {
  if (state_->thread.joinable()) {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    // Wakes a poll in progress so the loop sees stopping without waiting out the timeout.
    curl_multi_wakeup(state_->multi);
    state_->thread.join();
  }
  // Transfers still running at process end are dropped with the multi handle.
  if (state_->multi != nullptr) curl_multi_cleanup(state_->multi);
  delete state_;
}

bool HttpEngine::Post(std::function<void()> work) {
  if (state_->multi == nullptr) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->queue.push_back(std::move(work));
  }
  curl_multi_wakeup(state_->multi);
  return true;
}

bool HttpEngine::Add(CURL* easy, ITransferSink* sink) {
  // The sink must stay valid until OnTransferDone has run or the handle has been removed.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, sink);
  return curl_multi_add_handle(state_->multi, easy) == CURLM_OK;
}

void HttpEngine::Remove(CURL* easy) { curl_multi_remove_handle(state_->multi, easy); }

void GlobalInit() { launchweave::platform::CurlGlobalInit(); }

void ApplyCommonOptions(CURL* easy, const char* user_agent) {
  launchweave::platform::CurlPolicy policy;
  policy.user_agent = user_agent;
  policy.follow_redirects = true;
  policy.max_redirects = 20;
  policy.connect_timeout = std::chrono::milliseconds(60000);
  // Receive timeout: a connection that delivers nothing for 30 s fails.
  policy.low_speed_time = std::chrono::seconds(30);
  launchweave::platform::SetUpCurlHandle(easy, policy);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 1024L * 1024L);
}

// Codes not listed fall to the internal-error result, and a cut-short body counts as success.
lwp::HRESULT HresultFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
    case CURLE_PARTIAL_FILE:
      return lwp::S_OK;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return lwp::HRESULT_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
      return lwp::HRESULT_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return lwp::HRESULT_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return lwp::HRESULT_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return lwp::HRESULT_INTERNET_TIMEOUT;
    case CURLE_ABORTED_BY_CALLBACK:
      return lwp::HRESULT_INTERNET_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
      return lwp::E_OUTOFMEMORY;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return lwp::HRESULT_INTERNET_CONNECTION_RESET;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return lwp::HRESULT_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS:
      return lwp::HRESULT_HTTP_REDIRECT_FAILED;
    case CURLE_PEER_FAILED_VERIFICATION:
      return lwp::HRESULT_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return lwp::HRESULT_INTERNET_SECURITY_CHANNEL_ERROR;
    default:
      return lwp::HRESULT_INTERNET_INTERNAL_ERROR;
  }
}

}  // namespace downloader::details
