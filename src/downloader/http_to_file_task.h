// HttpToFileTask: writes a byte range of a resource into an open file. It checks each response's
// status and range against what it expects, refuses bodies that do not fit, and when a request
// ends cleanly with bytes outstanding asks again from the current position with the first
// response's validator (strong ETag, else Last-Modified) as If-Range, so that the rest can only
// come from the same version: an answer from another version is refused, never written. It gives
// up after kMaxEmptyAnswers answers in a row that end without a byte.
//
// Threads: Start on the creator's thread; header, data and completion handlers on the HTTP engine
// thread; Cancel from any thread. The creator's IHttpToFileCallback gets OnProgress once per chunk
// written and OnComplete once, on the engine thread (or on the Start thread when the first request
// cannot be set up).
// Ownership: the file descriptor stays the creator's (opened for writing, positioned at the start
// offset, closed by the creator after OnComplete). The task holds references on its callback, its
// logger and the running HttpTask; while running it holds one on itself.
#pragma once

#include <string>

#include "downloader/task.h"
#include "downloader/task_lock.h"

namespace downloader {

// What a transfer that is one part of a larger download knows about the resource.
struct HttpToFileOptions {
  // Sent as If-Range with every request: the version the other parts of the file came from.
  // Empty: none yet, and the first accepted answer's validator is kept.
  std::string validator;
  // The resource's full length, or -1. With it, a 200 answer of that length from the same version
  // to a range request ends the task with kRangesIgnored instead of the format error.
  std::int64_t resource_length = -1;
};

class HttpToFileTask : public ITask, public TaskLock<HttpToFileTask> {
 public:
  HttpToFileTask(std::string url, int file, std::int64_t offset, std::int64_t size,
                 IHttpToFileCallback* callback, ILogger* logger, HttpToFileOptions options);

  void Start() override;
  void Cancel() override;

  // The version the written bytes belong to (empty when the server names none). Read it on the
  // thread of OnComplete, once OnComplete has been called.
  const std::string& validator() const { return validator_; }

 private:
  friend class TaskLock<HttpToFileTask>;

  // Forwards the running HttpTask's calls to the owner; the HttpTask keeps it alive.
  class HttpCallback : public IHttpCallback {
   public:
    explicit HttpCallback(HttpToFileTask* owner) : owner_(owner) {}
    void OnHeader(const HttpHeader* header) override { owner_->OnHttpHeader(header); }
    void OnData(const Buffer* buffer) override { owner_->OnData(buffer); }
    void OnComplete(HRESULT result) override { owner_->OnComplete(result); }

   private:
    HttpToFileTask* owner_;
  };

  bool StartHttp();
  void OnHttpHeader(const HttpHeader* header);
  void OnData(const Buffer* buffer);
  void OnComplete(HRESULT result);
  void Complete();
  void CloseAction();
  void SetResult(HRESULT result) { result_ = result; }
  Ref<ITask> TakeHttpTask();

  std::string url_;
  int file_;
  std::int64_t position_;
  std::int64_t remaining_;
  Ref<IHttpToFileCallback> callback_;
  Ref<ITask> http_task_;   // under the task mutex
  std::string validator_;  // engine thread
  std::int64_t resource_length_;
  std::int64_t answer_bytes_ = 0;  // engine thread: written from the running request
  int empty_answers_ = 0;          // engine thread: clean ends without a byte, in a row
  // Engine thread: the running response's header was accepted and none of its data refused. Data
  // of a refused response is never written: it would land at the wrong place in the file.
  bool accepting_ = false;
  HRESULT result_ = 0;
  Ref<ILogger> logger_;
};

// New task (count 1), or nullptr when url, callback or logger is null or memory runs out.
HttpToFileTask* CreateHttpToFileTask(const char* url, int file, std::int64_t offset,
                                     std::int64_t size, IHttpToFileCallback* callback,
                                     ILogger* logger, HttpToFileOptions options = {});

}  // namespace downloader
