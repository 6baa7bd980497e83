// DownloadSimpleTask: downloads one file so that an interrupted or damaged download is repaired
// rather than repeated. It fetches the file's ".meta" (length and SHA-1 per 1 MiB block) into
// memory, sizes the local file to that length, hashes every block on disk, fetches only the blocks
// that do not match (one range request per run of bad blocks, runs one good block apart merged),
// then hashes the fetched blocks again, until every block matches. Success is reported only once
// every block on disk matched its digest. Blocks are read back and hashed while a transfer is
// still running (TrailingHasher), so the verification pass mostly compares digests that are
// already there. A server that answers range requests with the whole file is used through one full
// transfer.
//
// Every request after the first carries the first answer's validator as If-Range, so bytes of two
// versions of the resource never meet in the file within one task: a changed resource fails the
// task. So does data that still does not match the metadata after kMaxTransferPasses transfer
// passes, or after a pass in which no fetched block matched; the caller's next attempt then
// fetches the metadata again.
//
// Threads: Start on the creator's thread; metadata and transfer handlers on the HTTP engine
// thread, hash handlers on a worker-pool thread; Cancel from any thread (completes with E_ABORT).
// The IDownloadCallback gets OnProgress(current, total) whenever progress changes and one
// OnComplete, on whichever of those threads ends the task.
// Ownership: the task opens and closes the file itself (never through a symbolic link); a failed
// or cancelled task leaves the file at its full length for a later task to reuse. It holds
// references on its callback, its logger and the running sub-task (HttpToMemTask, HashTask or
// HttpToFileTask); while running, one on itself. Only one sub-task runs at a time.
#pragma once

#include <string>
#include <vector>

#include "downloader/download_meta.h"
#include "downloader/http_to_file_task.h"
#include "downloader/http_to_mem_task.h"
#include "downloader/task.h"
#include "downloader/task_lock.h"
#include "downloader/trailing_hasher.h"
#include "platform/unique_fd.h"

namespace downloader {

// Transfer passes (fetch the bad blocks, then verify them) one task makes at most.
inline constexpr int kMaxTransferPasses = 3;
// Runs of bad blocks at most this many good blocks apart are fetched by one request.
inline constexpr std::uint32_t kMergeGapBlocks = 1;

// Blocks [first, end).
struct BlockRun {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  bool operator==(const BlockRun&) const = default;
};

// The requests that fetch the blocks in bad (ascending): one run per group of bad blocks, groups
// at most gap good blocks apart joined.
std::vector<BlockRun> PlanBlockRuns(const std::vector<std::uint32_t>& bad, std::uint32_t gap);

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
  // Hashes the listed blocks; an empty list hashes every block from the first.
  bool StartHash(std::vector<std::uint32_t> blocks);
  // Plans the runs of the blocks that failed and starts the first.
  bool StartTransfers();
  bool StartRun();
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
  std::int64_t BlockLength(std::uint32_t block) const;
  void ReportProgress(std::int64_t progress);

  std::string url_;
  std::string meta_url_;
  std::string path_;
  Ref<IDownloadCallback> callback_;
  Ref<ITask> sub_task_;  // under the task mutex
  HRESULT result_ = 0;
  DownloadMetaSimple meta_;
  launchweave::platform::UniqueFd file_;
  std::int64_t progress_ = 0;
  std::int64_t total_ = 0;
  Ref<ILogger> logger_;
  // The fields below are used by one sub-task's handlers at a time.
  std::vector<std::uint32_t> hashing_;  // the running hash pass's blocks (empty: all from 0)
  std::size_t hashed_ = 0;              // digests received in the running hash pass
  std::vector<std::uint32_t> bad_;      // blocks of the running hash pass that did not match
  bool pass_matched_ = false;           // a block of the running hash pass matched
  std::vector<BlockRun> runs_;          // the running transfer pass
  std::size_t run_index_ = 0;
  int passes_ = 0;
  bool whole_file_ = false;             // the server ignores ranges
  std::string validator_;               // the version every transfer must come from
  HttpToFileTask* transfer_ = nullptr;  // the running transfer (sub_task_ holds it)
  std::int64_t good_bytes_ = 0;         // bytes known to match outside the running transfers
  std::int64_t pass_written_ = 0;       // bytes written by the running transfer pass
  // Reads back and hashes each block a transfer completes while the transfer goes on; the
  // verification pass after the transfer then only looks the digests up.
  TrailingHasher hasher_;
};

// New task (count 1), or nullptr when any argument is null or memory runs out.
ITask* CreateDownloadSimpleTask(const char* url, const char* meta_url, const char* path,
                                IDownloadCallback* callback, ILogger* logger);

}  // namespace downloader
