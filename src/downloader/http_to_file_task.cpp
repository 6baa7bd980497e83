/*
 * Downloads one byte range of a URL into an open file descriptor through a chain of HttpTask
 * sub-tasks, resuming from where the last answer stopped until the range is full. OnHttpHeader,
 * OnData and OnComplete receive each sub-task's answer: the header decides whether it may be
 * written (status, offset, size, validator), data is written at the descriptor's current position
 * with progress reported, and completion either starts a new sub-task for the rest or finishes.
 * Complete hands the result to the caller's callback once and drops the self-reference taken in
 * Start.
 */
#include "downloader/http_to_file_task.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>

#include "downloader/http_task.h"
#include "platform/win32_error.h"

namespace downloader {

namespace lwp = launchweave::platform;

HttpToFileTask::HttpToFileTask(std::string url, int file, std::int64_t offset, std::int64_t size,
                               IHttpToFileCallback* callback, ILogger* logger,
                               HttpToFileOptions options)
    : url_(std::move(url)),
      file_(file),
      position_(offset),
      remaining_(size),
      callback_(callback),
      validator_(std::move(options.validator)),
      resource_length_(options.resource_length),
      logger_(logger) {}

void HttpToFileTask::Start() {
  Begin();
  Ref<HttpToFileTask> keep(this);  // a sub-task that fails at once completes us inside StartHttp
  logger_->Log("HttpToFileTask::Start",
               "Start download %s (OFFSET:%" PRId64 " SIZE:%" PRId64 ") to file.", url_.c_str(),
               position_, remaining_);
  // The task's own reference while running; Complete's Release gives it back on either path.
  AddRef();
  if (!StartHttp()) {
    // When no sub-task could be made nothing will call OnComplete, so the task completes here
    // itself.
    Finish(lwp::E_OUTOFMEMORY);
    Complete();
    return;
  }
  Leave();
}

void HttpToFileTask::Cancel() {
  logger_->Log("HttpToFileTask::Cancel", "Cancel.");
  Finish(kHttpCancelled);
}

void HttpToFileTask::CloseAction() {
  if (http_task_) http_task_->Cancel();
}

Ref<ITask> HttpToFileTask::TakeHttpTask() {
  std::lock_guard lock(task_mutex());
  // Moving the reference out under the mutex lets the caller drop it after the lock is released.
  return std::move(http_task_);
}

bool HttpToFileTask::StartHttp() {
  // Each answer starts unaccepted with zero bytes counted; OnHttpHeader must accept it before
  // OnData writes anything.
  accepting_ = false;
  answer_bytes_ = 0;
  auto* callback = details::Create<HttpCallback>(this);
  if (callback == nullptr) {
    logger_->Log("HttpToFileTask::StartHttp", "Create HttpCallback failed.");
    return false;
  }
  // The request resumes at position_ for remaining_ bytes, guarded by validator_; e.g. after 600
  // of 1000 bytes from offset 0 it asks for offset 600, size 400.
  Ref<ITask> task = Ref<ITask>::Adopt(CreateHttpTask(
      url_.c_str(), HttpRange{position_, remaining_, validator_}, callback, logger_.get()));
  // CreateHttpTask takes its own reference on the callback when it succeeds, so this one is
  // dropped on either outcome.
  callback->Release();
  if (!task) {
    logger_->Log("HttpToFileTask::StartHttp", "Create HttpTask failed.");
    return false;
  }
  {
    std::lock_guard lock(task_mutex());
    // Stored under the mutex before Start so CloseAction and TakeHttpTask can find the sub-task.
    http_task_ = task;
  }
  task->Start();
  return true;
}

void HttpToFileTask::OnHttpHeader(const HttpHeader* header) {
  if ((header->status == 200 || header->status == 206) && !SameVersion(*header, validator_)) {
    // The resource changed since the bytes already in the file were sent (or the server does not
    // honour If-Range): these bytes must not be put beside them.
    logger_->Log("HttpToFileTask::OnHttpHeader", "Resource changed (%s, expected %s).",
                 RangeValidator(*header).c_str(), validator_.c_str());
    Finish(lwp::HRESULT_INTERNET_INCORRECT_FORMAT);
    return;
  }
  if (header->status == 200) {
    // A 200 carries the whole resource, so it fits only a request for all of it: offset 0 and a
    // size equal to its total.
    if (position_ == 0 && header->total == remaining_) {
      if (validator_.empty()) validator_ = RangeValidator(*header);
      accepting_ = true;
      return;
    }
    logger_->Log("HttpToFileTask::OnHttpStatusOK",
                 "Unexpected content length %" PRId64 "/(OFFSET:%" PRId64 " SIZE:%" PRId64 ").",
                 header->total, position_, remaining_);
    // If the full length is known and equals what came back, a range was asked for but the whole
    // file was sent; kRangesIgnored tells the caller so.
    if (resource_length_ >= 0 && header->total == resource_length_) {
      logger_->Log("HttpToFileTask::OnHttpStatusOK", "The server ignores ranges.");
      Finish(kRangesIgnored);
      return;
    }
  } else if (header->status == 206) {
    // A 206 must cover exactly the range asked for; e.g. asked offset 600 size 400, an answer for
    // bytes 600-999 is accepted.
    if (header->offset == position_ && header->size == remaining_) {
      // Kept from the first range answer too: a download made of ranges gets only 206s.
      if (validator_.empty()) validator_ = RangeValidator(*header);
      accepting_ = true;
      return;
    }
    logger_->Log("HttpToFileTask::OnHttpStatusPartialContent",
                 "Unexpected content range (OFFSET:%" PRId64 " SIZE:%" PRId64 " TOTAL:%" PRId64
                 ")/(OFFSET:%" PRId64 " SIZE:%" PRId64 ").",
                 header->offset, header->size, header->total, position_, remaining_);
  } else {
    logger_->Log("HttpToFileTask::OnHttpHeader", "Unexpected HTTP status code %d.", header->status);
  }
  Finish(lwp::HRESULT_INTERNET_INCORRECT_FORMAT);
}

void HttpToFileTask::OnData(const Buffer* buffer) {
  std::int64_t n = buffer->size;
  if (!accepting_) return;
  // More bytes than remain would overrun the range; accepting_ is cleared so later chunks of this
  // answer are dropped.
  if (n > remaining_) {
    accepting_ = false;
    logger_->Log("HttpToFileTask::OnData", "Data large than expected %" PRId64, n - remaining_);
    Finish(lwp::HRESULT_INTERNET_INCORRECT_FORMAT);
    return;
  }
  std::int64_t written = 0;
  int error = 0;
  while (written < n) {
    ssize_t w = ::write(file_, buffer->data + written, static_cast<size_t>(n - written));
    // Interrupted writes are retried; a write of zero bytes is taken as a full disk.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = w < 0 ? errno : ENOSPC;
      break;
    }
    written += w;
  }
  // On a short write the error finishes the task, but the bytes that did reach the file are still
  // counted below.
  if (written < n) {
    accepting_ = false;
    logger_->Log("HttpToFileTask::OnData", "WriteFile failed %u.",
                 static_cast<unsigned>(lwp::Win32ErrorFromErrno(error)));
    Finish(HresultFromErrno(error));
  }
  callback_->OnProgress(position_, written);
  position_ += written;
  remaining_ -= written;
  // answer_bytes_ lets OnComplete tell an empty answer from one that made progress.
  answer_bytes_ += written;
}

void HttpToFileTask::OnComplete(HRESULT result) {
  // Keeps the object alive through Complete, whose Release may drop the last other reference.
  Ref<HttpToFileTask> keep(this);
  // The answer is judged only when Enter returns true; otherwise the task goes straight to
  // Complete.
  if (Enter()) {
    // A successful answer can still end early, since an early end counts as success, leaving bytes
    // to fetch.
    if (lwp::Succeeded(result) && remaining_ != 0) {
      logger_->Log("HttpToFileTask::OnComplete", "Data not complete %" PRId64 " needed.",
                   remaining_);
      // Counts empty answers in a row; any answer that wrote data resets the count to 0.
      empty_answers_ = answer_bytes_ == 0 ? empty_answers_ + 1 : 0;
      if (empty_answers_ >= kMaxEmptyAnswers) {
        // A server that answers and closes without a body would be asked for ever.
        logger_->Log("HttpToFileTask::OnComplete", "No data in %d answers in a row.",
                     empty_answers_);
        result = lwp::HRESULT_INTERNET_CONNECTION_ABORTED;
      } else {
        // The finished sub-task is dropped before the next one takes its place.
        TakeHttpTask().reset();
        if (StartHttp()) {
          // No Complete here: the new sub-task's completion will come back to OnComplete.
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

void HttpToFileTask::Complete() {
  logger_->Log("HttpToFileTask::OnComplete", "Complete.");
  TakeHttpTask().reset();
  HRESULT result;
  {
    std::lock_guard lock(task_mutex());
    result = result_;
  }
  // Moved out so the callback is called once and its reference dropped before the task's own.
  Ref<IHttpToFileCallback> callback = std::move(callback_);
  callback->OnComplete(result);
  callback.reset();
  // Gives back the reference taken in Start.
  Release();
}

HttpToFileTask* CreateHttpToFileTask(const char* url, int file, std::int64_t offset,
                                     std::int64_t size, IHttpToFileCallback* callback,
                                     ILogger* logger, HttpToFileOptions options) {
  if (url == nullptr || callback == nullptr || logger == nullptr) return nullptr;
  return details::Create<HttpToFileTask>(std::string(url), file, offset, size, callback, logger,
                                         std::move(options));
}

}  // namespace downloader
