// HttpToMemTask: collects a whole resource into one memory buffer (a ".meta" file, a manifest).
// A 200 response sizes the buffer from its length; a request that ends cleanly early is followed
// by a ranged one from the current position with the first response's validator (strong ETag,
// else Last-Modified) as If-Range, and a 200 answer to it (the resource changed) starts filling
// again at 0. It gives up after kMaxEmptyAnswers answers in a row that end without a byte. An
// answer that announces more than the creator's bound (what the resource can legitimately be)
// is refused before any memory is taken for it.
//
// Threads: Start on the creator's thread; handlers on the HTTP engine thread; Cancel from any
// thread. The creator's callback gets one OnComplete with an HttpToMemResult it may move the body
// out of; otherwise the task frees the body when it is destroyed.
// Ownership: the task holds references on its callback, its logger, its forwarding callback and
// the running HttpTask; while running it holds one on itself.
#pragma once

#include <string>

#include "downloader/task.h"
#include "downloader/task_lock.h"

namespace downloader {

class HttpToMemTask : public ITask, public TaskLock<HttpToMemTask> {
 public:
  // Forwards the running HttpTask's calls to the owner.
  class HttpToMemHttpCallback : public IHttpCallback {
   public:
    explicit HttpToMemHttpCallback(HttpToMemTask* owner) : owner_(owner) {}
    void OnHeader(const HttpHeader* header) override { owner_->OnHttpHeader(header); }
    void OnData(const Buffer* buffer) override { owner_->OnData(buffer); }
    void OnComplete(HRESULT result) override { owner_->OnComplete(result); }

   private:
    HttpToMemTask* owner_;
  };

  HttpToMemTask(std::string url, IHttpToMemCallback* callback, ILogger* logger,
                std::int64_t max_size);
  ~HttpToMemTask();

  void Start() override;
  void Cancel() override;

  // Factory step: the forwarding callback lives as long as the task.
  bool Init();

 private:
  friend class TaskLock<HttpToMemTask>;

  bool StartHttp();
  void OnHttpHeader(const HttpHeader* header);
  bool AcceptStatusOk(const HttpHeader* header);
  void OnData(const Buffer* buffer);
  void OnComplete(HRESULT result);
  void Complete();
  void CloseAction();
  void SetResult(HRESULT result) { value_.result = result; }
  Ref<ITask> TakeHttpTask();

  std::string url_;
  std::int64_t max_size_;
  Ref<IHttpToMemCallback> callback_;
  Ref<HttpToMemHttpCallback> http_callback_;
  Ref<ITask> http_task_;  // under the task mutex
  std::string etag_;      // the validator sent as If-Range
  std::int64_t position_ = 0;
  std::int64_t answer_bytes_ = 0;  // engine thread: stored from the running request
  int empty_answers_ = 0;          // engine thread: clean ends without a byte, in a row
  bool accepting_ = false;  // engine thread: as in HttpToFileTask, refused data is not stored
  HttpToMemResult value_;   // body.data null until a 200 header arrived
  Ref<ILogger> logger_;
};

// New task (count 1), or nullptr on a null argument or when memory runs out. max_size: the most
// bytes the resource can be (at most 2^31 - 2).
ITask* CreateHttpToMemTask(const char* url, IHttpToMemCallback* callback, ILogger* logger,
                           std::int64_t max_size);

}  // namespace downloader
