// HttpTask: one HTTP or HTTPS GET, optionally of a byte range guarded by If-Range, handed to an
// IHttpCallback as one OnHeader (status, ETag, range), OnData chunks in body order (assembled into
// blocks of up to 1 MiB), and one OnComplete. It judges no status, retries nothing and stores
// nothing; HttpToFileTask and HttpToMemTask decide.
//
// Threads: Start runs on the creator's thread and hands the request to the engine thread
// (http_engine.h); OnHeader, OnData and OnComplete arrive on the engine thread, except when the
// request cannot even be set up, in which case OnComplete comes on the thread that called Start.
// Cancel may come from any thread; it completes the task with 0x80072EF1 as soon as the engine
// thread has removed the transfer (after at most the chunk being handled).
// Ownership: the task holds references on its callback and logger; while running it holds one on
// itself, given back after OnComplete.
#pragma once

#include <curl/curl.h>

#include <string>

#include "downloader/http_engine.h"
#include "downloader/task.h"
#include "downloader/task_lock.h"

namespace downloader {

class HttpTask : public ITask, public TaskLock<HttpTask>, private details::ITransferSink {
 public:
  HttpTask(std::string url, HttpRange&& range, IHttpCallback* callback, ILogger* logger);
  ~HttpTask();

  void Start() override;
  void Cancel() override;

 private:
  friend class TaskLock<HttpTask>;

  // Start's steps; each returns the failure or S_OK.
  HRESULT CreateSession();
  HRESULT Connect();
  void CloseAction();
  void SetResult(HRESULT result) { result_ = result; }

  // Engine thread.
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
  static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
  void OnTransferDone(CURLcode code) override;
  void ProcessHeader();
  bool DeliverPending();
  void Close();

  std::string url_;
  std::int64_t offset_;
  std::int64_t size_;
  std::string etag_;
  Ref<IHttpCallback> callback_;
  std::string user_agent_;
  CURL* request_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool added_ = false;         // engine thread: the transfer is in the multi handle
  bool header_done_ = false;   // engine thread
  bool redirecting_ = false;   // engine thread: the current response is a redirect curl follows
  bool close_posted_ = false;  // under the task mutex
  Buffer pending_;             // engine thread: body bytes not yet handed to OnData
  HRESULT result_ = 0;
  Ref<ILogger> logger_;
};

// New task (count 1), or nullptr when url, callback or logger is null or memory runs out.
ITask* CreateHttpTask(const char* url, HttpRange&& range, IHttpCallback* callback, ILogger* logger);

}  // namespace downloader
