/*
 * Fetches one URL into a single malloc'd buffer through a chain of HttpTasks, one at a time. A 200
 * header sizes the buffer and records the validator; a 206 is taken only as the continuation of
 * that buffer from position_. OnData copies into the buffer. A clean but short end starts another
 * ranged request from OnComplete on the engine thread. Complete hands value_ to the creator's
 * callback once, and drops the self-reference taken in Start.
 */
#include "downloader/http_to_mem_task.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "downloader/http_task.h"

namespace downloader {

namespace lwp = launchweave::platform;

HttpToMemTask::HttpToMemTask(std::string url, IHttpToMemCallback* callback, ILogger* logger,
                             std::int64_t max_size)
    : url_(std::move(url)), max_size_(max_size), callback_(callback), logger_(logger) {}

HttpToMemTask::~HttpToMemTask() { std::free(value_.body.data); }

bool HttpToMemTask::Init() {
  http_callback_ = Ref<HttpToMemHttpCallback>::Adopt(details::Create<HttpToMemHttpCallback>(this));
  return static_cast<bool>(http_callback_);
}

// Begin, Enter, Leave and Finish come from TaskLock. Here Start takes the self-reference that
// Complete's Release gives back. If the first request cannot be set up, completion runs on this
// thread.
void HttpToMemTask::Start() {
  Begin();
  // Keeps the object alive through Complete, whose Release may drop the last other reference.
  Ref<HttpToMemTask> keep(this);
  logger_->Log("HttpToMemTask::Start", "Start download %s to memory.", url_.c_str());
  AddRef();
  if (!StartHttp()) {
    Finish(lwp::E_OUTOFMEMORY);
    Complete();
    return;
  }
  Leave();
}

void HttpToMemTask::Cancel() {
  logger_->Log("HttpToMemTask::Cancel", "Cancel.");
  Finish(kHttpCancelled);
}

void HttpToMemTask::CloseAction() {
  if (http_task_) http_task_->Cancel();
}

Ref<ITask> HttpToMemTask::TakeHttpTask() {
  std::lock_guard lock(task_mutex());
  return std::move(http_task_);
}

bool HttpToMemTask::StartHttp() {
  // Both are per request: a fresh answer must earn acceptance again, and the empty-answer count
  // looks only at this request's bytes.
  accepting_ = false;
  answer_bytes_ = 0;
  HttpRange range;
  // A range is asked only once a 200 has sized the buffer: from position_ to the buffer's end,
  // with etag_ as If-Range.
  if (value_.body.data != nullptr) {
    range = HttpRange{position_, value_.body.size, etag_};
  }
  {
    std::lock_guard lock(task_mutex());
    // A re-request starts with a clean result, so an earlier value left in value_ does not reach
    // the callback.
    value_.result = lwp::S_OK;
  }
  Ref<ITask> task = Ref<ITask>::Adopt(
      CreateHttpTask(url_.c_str(), std::move(range), http_callback_.get(), logger_.get()));
  if (!task) {
    logger_->Log("HttpToMemTask::StartHttp", "Create HttpTask failed.");
    return false;
  }
  {
    // Published under the mutex so that a Cancel from another thread can reach the running
    // request.
    std::lock_guard lock(task_mutex());
    http_task_ = task;
  }
  task->Start();
  return true;
}

bool HttpToMemTask::AcceptStatusOk(const HttpHeader* header) {
  static constexpr const char* kTag = "HttpToMemTask::OnHttpStatusOK";
  std::int64_t total = header->total;
  // body.size is 32-bit. Any length of 0x7FFFFFFF or more fails as out of memory, and this test
  // runs before the bound test. A 4294967296-byte answer therefore reports E_OUTOFMEMORY, not the
  // format error.
  if (total >= (std::int64_t{1} << 32) || total >= 0x7FFFFFFF) {
    logger_->Log(kTag, "Buffer::SetSize(%" PRId64 ") failed.", total);
    Finish(lwp::E_OUTOFMEMORY);
    return false;
  }
  // A missing length arrives as a negative total and is refused.
  if (total < 0) {
    logger_->Log(kTag, "Unexpected content length %" PRId64 ".", total);
    Finish(lwp::HRESULT_INTERNET_INCORRECT_FORMAT);
    return false;
  }
  // Example: with a bound of 1048576, an answer of 1048577 bytes is refused before any allocation.
  if (total > max_size_) {
    logger_->Log(kTag,
                 "Answer of %" PRId64 " bytes refused: more than the %" PRId64 " bytes it can be.",
                 total, max_size_);
    Finish(lwp::HRESULT_INTERNET_INCORRECT_FORMAT);
    return false;
  }
  // A same-sized buffer is kept. A 200 answer to a re-request (the resource changed) then simply
  // refills it from 0.
  if (value_.body.data == nullptr || total != value_.body.size) {
    std::free(value_.body.data);
    // One byte at least, so that an empty body still counts as "header arrived".
    value_.body.data = static_cast<std::uint8_t*>(std::malloc(total > 0 ? total : 1));
    value_.body.size = value_.body.data != nullptr ? static_cast<std::uint32_t>(total) : 0;
    if (value_.body.data == nullptr) {
      logger_->Log(kTag, "Buffer::SetSize(%" PRId64 ") failed.", total);
      Finish(lwp::E_OUTOFMEMORY);
      return false;
    }
  }
  // The new answer's validator replaces the old one, so later re-requests guard this version.
  etag_ = RangeValidator(*header);
  position_ = 0;
  return true;
}

void HttpToMemTask::OnHttpHeader(const HttpHeader* header) {
  if (header->status == 200) {
    accepting_ = AcceptStatusOk(header);
    return;
  }
  if (header->status == 206) {
    std::int64_t total = header->total;
    // Accepted only as the tail of the buffer being filled. Example: buffer 1000, position_ 600,
    // "bytes 600-999/1000" gives offset 600 and size 400, and 600+400 equals 1000. A 206 before
    // any 200 fails here because no buffer exists.
    if (value_.body.data != nullptr && total == value_.body.size &&
        total < (std::int64_t{1} << 32) && header->offset == position_ &&
        header->offset + header->size == total) {
      if (!SameVersion(*header, etag_)) {
        // A server that ignores If-Range: the rest belongs to another version.
        logger_->Log("HttpToMemTask::OnHttpStatusPartialContent",
                     "Resource changed (%s, expected %s).", RangeValidator(*header).c_str(),
                     etag_.c_str());
        Finish(lwp::HRESULT_INTERNET_INCORRECT_FORMAT);
        return;
      }
      accepting_ = true;
      return;
    }
    logger_->Log("HttpToMemTask::OnHttpStatusPartialContent",
                 "Unexpected content range (OFFSET:%" PRId64 " SIZE:%" PRId64 " TOTAL:%" PRId64
                 ")/(POS:%" PRId64 " SIZE:%u).",
                 header->offset, header->size, total, position_, value_.body.size);
  } else {
    logger_->Log("HttpToMemTask::OnHttpHeader", "Unexpected HTTP status code %d.", header->status);
  }
  Finish(lwp::HRESULT_INTERNET_INCORRECT_FORMAT);
}

void HttpToMemTask::OnData(const Buffer* buffer) {
  if (!accepting_) return;
  // Once refused, accepting_ stays false, so the rest of this response is dropped, not copied.
  if (value_.body.data == nullptr || position_ + buffer->size > value_.body.size) {
    accepting_ = false;
    logger_->Log("HttpToMemTask::OnData", "Data large than expected %" PRId64 "/%u.",
                 position_ + buffer->size, value_.body.size);
    Finish(lwp::HRESULT_INTERNET_INCORRECT_FORMAT);
    return;
  }
  std::memcpy(value_.body.data + position_, buffer->data, buffer->size);
  position_ += buffer->size;
  answer_bytes_ += buffer->size;
}

void HttpToMemTask::OnComplete(HRESULT result) {
  Ref<HttpToMemTask> keep(this);
  // When Enter fails the task has already been ended (cancel or refusal), and only the completion
  // remains.
  if (Enter()) {
    if (lwp::Succeeded(result) && position_ != value_.body.size) {
      logger_->Log("HttpToMemTask::OnComplete", "Data not complete %" PRId64 "/%u.", position_,
                   value_.body.size);
      // Any request that stored a byte resets the streak. Only consecutive empty answers count
      // toward kMaxEmptyAnswers.
      empty_answers_ = answer_bytes_ == 0 ? empty_answers_ + 1 : 0;
      if (empty_answers_ >= kMaxEmptyAnswers) {
        logger_->Log("HttpToMemTask::OnComplete", "No data in %d answers in a row.",
                     empty_answers_);
        result = lwp::HRESULT_INTERNET_CONNECTION_ABORTED;
      } else {
        // The finished HttpTask is dropped before its successor is stored.
        TakeHttpTask().reset();
        if (StartHttp()) {
          Leave();
          return;
        }
        result = lwp::E_OUTOFMEMORY;
      }
    }
    Finish(result);
  }
  Complete();
}

void HttpToMemTask::Complete() {
  logger_->Log("HttpToMemTask::OnComplete", "Complete.");
  TakeHttpTask().reset();
  // Moving the callback out makes a second Complete find it empty. The body may be moved out by
  // the callback; what remains is freed by the destructor.
  Ref<IHttpToMemCallback> callback = std::move(callback_);
  callback->OnComplete(std::move(value_));
  callback.reset();
  // Balances the AddRef in Start.
  Release();
}

ITask* CreateHttpToMemTask(const char* url, IHttpToMemCallback* callback, ILogger* logger,
                           std::int64_t max_size) {
  if (url == nullptr || callback == nullptr || logger == nullptr) return nullptr;
  auto* task = details::Create<HttpToMemTask>(std::string(url), callback, logger, max_size);
  // Without its forwarding callback the task cannot run, so a failed Init releases the only
  // reference.
  if (task != nullptr && !task->Init()) {
    task->Release();
    return nullptr;
  }
  return task;
}

}  // namespace downloader
