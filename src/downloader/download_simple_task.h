// DownloadSimpleTask: downloads one file so that an interrupted or damaged download is repaired
// rather than repeated. It fetches the file's ".meta" (length and SHA-1 per 1 MiB block) into
// memory, sizes the local file to that length, hashes the blocks already on disk, transfers from
// the first block that does not match to the end, then hashes again from that block, until every
// block matches. Success is reported only once every block on disk matched its digest. Blocks are
// read back and hashed while the transfer is still running (TrailingHasher), so the verification
// pass after a transfer mostly compares digests that are already there.
//
// Threads: Start on the creator's thread; metadata and transfer handlers on the HTTP engine
// thread, hash handlers on a worker-pool thread; Cancel from any thread (completes with E_ABORT).
// The IDownloadCallback gets OnProgress(current, total) whenever progress changes and one
// OnComplete, on whichever of those threads ends the task.
// Ownership: the task opens and closes the file itself; a failed or cancelled task leaves the file
// at its full length for a later task to reuse. It holds references on its callback, its logger
// and the running sub-task (HttpToMemTask, HashTask or HttpToFileTask); while running, one on
// itself. Only one sub-task runs at a time.
#pragma once

#include <string>

#include "downloader/download_meta.h"
#include "downloader/http_to_mem_task.h"
#include "downloader/task.h"
#include "downloader/task_lock.h"
#include "downloader/trailing_hasher.h"

namespace downloader {

class DownloadSimpleTask : public ITask, public TaskLock<DownloadSimpleTask> {
 public:
  DownloadSimpleTask(std::string url, std::string meta_url, std::string path,
                     IDownloadCallback* callback, ILogger* logger);
  ~DownloadSimpleTask();

  void Start() override;
  void Cancel() override;

 private:
  friend class TaskLock<DownloadSimpleTask>;

  class DownloadMetaCallback : public IHttpToMemCallback {
   public:
    explicit DownloadMetaCallback(DownloadSimpleTask* owner) : owner_(owner) {}
    void OnComplete(HttpToMemResult&& result) override { owner_->OnMetaComplete(result); }

   private:
    DownloadSimpleTask* owner_;
  };

  class HashCallback : public IHashCallback {
   public:
    explicit HashCallback(DownloadSimpleTask* owner) : owner_(owner) {}
    void OnHash(const std::uint8_t* digest) override { owner_->OnHash(digest); }
    void OnComplete(HashResult result) override { owner_->OnHashComplete(result); }

   private:
    DownloadSimpleTask* owner_;
  };

  class DownloadFileCallback : public IHttpToFileCallback {
   public:
    explicit DownloadFileCallback(DownloadSimpleTask* owner) : owner_(owner) {}
    void OnProgress(std::int64_t position, std::int64_t written) override {
      owner_->OnFileProgress(position, written);
    }
    void OnComplete(HRESULT result) override { owner_->OnFileComplete(result); }

   private:
    DownloadSimpleTask* owner_;
  };

  bool StartMeta();
  bool PrepareStart();
  bool StartHash();
  bool StartDownload();
  void OnMetaComplete(HttpToMemResult& result);
  void OnHash(const std::uint8_t* digest);
  void OnHashComplete(HashResult result);
  void OnFileProgress(std::int64_t position, std::int64_t written);
  void OnFileComplete(HRESULT result);
  void Complete();
  void CloseFile();
  void CloseAction();
  void SetResult(HRESULT result) { result_ = result; }
  void SetSubTask(Ref<ITask> task);
  Ref<ITask> TakeSubTask();

  std::string url_;
  std::string meta_url_;
  std::string path_;
  Ref<IDownloadCallback> callback_;
  Ref<ITask> sub_task_;  // under the task mutex
  HRESULT result_ = 0;
  DownloadMetaSimple meta_;
  int file_ = -1;
  std::uint32_t index_ = 0;
  std::int64_t progress_ = 0;
  std::int64_t total_ = 0;
  Ref<ILogger> logger_;
  // Reads back and hashes each block a transfer completes while the transfer goes on; the
  // verification pass after the transfer then only looks the digests up.
  TrailingHasher hasher_;
};

// New task (count 1), or nullptr when any argument is null or memory runs out.
ITask* CreateDownloadSimpleTask(const char* url, const char* meta_url, const char* path,
                                IDownloadCallback* callback, ILogger* logger);

}  // namespace downloader
