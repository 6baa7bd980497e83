/*
 * Drives the repair as a chain of sub-tasks, one at a time: StartMeta fetches the metadata,
 * OnMetaComplete parses it and sizes the file, StartHash and OnHash compare blocks on disk with
 * their digests, and OnHashComplete either succeeds or plans range transfers. StartRun and
 * OnFileComplete then fetch each run, after which the fetched blocks are hashed again. Each
 * handler holds a reference on itself, calls Enter, and either starts the next sub-task and calls
 * Leave, or drops the sub-task, closes the file and calls Complete. Complete reports the result
 * and releases the reference Start added.
 */
#include "downloader/download_simple_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "downloader/hash_task.h"
#include "downloader/http_to_file_task.h"
#include "platform/trusted_path.h"
#include "platform/win32_error.h"

namespace downloader {

namespace lwp = launchweave::platform;

namespace {

// Only for logs: errno shown as the matching Win32 error code.
unsigned LastError(int error) { return static_cast<unsigned>(lwp::Win32ErrorFromErrno(error)); }

}  // namespace

std::vector<BlockRun> PlanBlockRuns(const std::vector<std::uint32_t>& bad, std::uint32_t gap) {
  std::vector<BlockRun> runs;
  for (std::uint32_t block : bad) {
    // Example with gap 1: bad {2, 3, 5, 9} gives [2, 6) and [9, 10), so good block 4 is fetched
    // with its neighbours. A block below the current end starts a new run, which also keeps the
    // unsigned subtraction from wrapping.
    if (!runs.empty() && block >= runs.back().end && block - runs.back().end <= gap) {
      runs.back().end = block + 1;
    } else {
      runs.push_back(BlockRun{block, block + 1});
    }
  }
  return runs;
}

DownloadSimpleTask::DownloadSimpleTask(std::string url, std::string meta_url, std::string path,
                                       IDownloadCallback* callback, ILogger* logger)
    : url_(std::move(url)),
      meta_url_(std::move(meta_url)),
      path_(std::move(path)),
      callback_(callback),
      logger_(logger) {}

DownloadSimpleTask::~DownloadSimpleTask() { CloseFile(); }

void DownloadSimpleTask::Start() {
  Begin();
  Ref<DownloadSimpleTask> keep(this);
  logger_->Log("DownloadSimpleTask::Start", "Start download %s to %s.", url_.c_str(),
               path_.c_str());
  // The reference Complete releases; keep covers only this call.
  AddRef();
  if (!StartMeta()) {
    Complete();
    return;
  }
  Leave();
}

void DownloadSimpleTask::Cancel() {
  logger_->Log("DownloadSimpleTask::Cancel", "Cancel.");
  Finish(lwp::E_ABORT);
}

void DownloadSimpleTask::CloseAction() {
  if (sub_task_) sub_task_->Cancel();
}

void DownloadSimpleTask::SetSubTask(Ref<ITask> task) {
  std::lock_guard lock(task_mutex());
  sub_task_ = std::move(task);
}

Ref<ITask> DownloadSimpleTask::TakeSubTask() {
  std::lock_guard lock(task_mutex());
  return std::move(sub_task_);
}

bool DownloadSimpleTask::StartMeta() {
  static constexpr const char* kTag = "DownloadSimpleTask::StartMeta";
  auto* callback = details::Create<DownloadMetaCallback>(this);
  if (callback == nullptr) {
    logger_->Log(kTag, "Create DownloadMetaCallback failed.");
    Finish(lwp::E_OUTOFMEMORY);
    return false;
  }
  Ref<ITask> task =
      Ref<ITask>::Adopt(CreateHttpToMemTask(meta_url_.c_str(), callback, logger_.get()));
  // Drops this function's creation reference whether or not the task was made.
  callback->Release();
  if (!task) {
    logger_->Log(kTag, "Create HttpToMemTask failed.");
    Finish(lwp::E_OUTOFMEMORY);
    return false;
  }
  SetSubTask(task);
  task->Start();
  return true;
}

void DownloadSimpleTask::OnMetaComplete(HttpToMemResult& result) {
  Ref<DownloadSimpleTask> keep(this);
  // When Enter returns false the task is ended without looking at the result.
  if (!Enter()) {
    TakeSubTask().reset();
    Complete();
    return;
  }
  bool running = false;
  if (lwp::Failed(result.result)) {
    Finish(result.result);
  } else {
    auto meta = CreateDownloadMetaSimple(result.body.data, result.body.size);
    if (!meta) {
      logger_->Log("DownloadSimple::OnMetaComplete", "CreateDownloadMetaSimple failed.");
      Finish(lwp::E_FAIL);
    } else {
      meta_ = std::move(*meta);
      total_ = meta_.length;
      progress_ = 0;
      callback_->OnProgress(0, total_);
      bool prepared = PrepareStart();
      // The metadata sub-task is dropped before the hash task takes its place; the empty list
      // hashes every block from the first.
      TakeSubTask().reset();
      if (prepared) running = StartHash({});
    }
  }
  if (running) {
    Leave();
    return;
  }
  TakeSubTask().reset();
  CloseFile();
  Complete();
}

bool DownloadSimpleTask::PrepareStart() {
  static constexpr const char* kTag = "DownloadSimpleTask::PrepareStart";
  // A link planted at the path or at any folder on the way is never followed (nor a device or
  // pipe written): the download would land wherever the link points.
  file_ = lwp::OpenTrustedFile(path_, O_RDWR | O_CREAT | O_NONBLOCK, 0644);
  int error = file_ ? 0 : errno;
  struct stat st {};
  if (file_ && (::fstat(file_.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    // A failed fstat leaves st zeroed, so it is reported as EINVAL.
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    file_.Reset();
  }
  if (!file_) {
    logger_->Log(kTag, "CreateFileW failed %u.", LastError(error));
    if (error == ELOOP || error == EINVAL) {
      logger_->Log(kTag, "%s is not a regular file; it is not written through.", path_.c_str());
    }
    Finish(HresultFromErrno(error));
    return false;
  }
  // Sets the file to the stated length, keeping what is already there so blocks that match need
  // not be fetched again.
  if (::ftruncate(file_.get(), total_) != 0) {
    error = errno;
    logger_->Log(kTag, "SetEndOfFile failed %u.", LastError(error));
    Finish(HresultFromErrno(error));
    CloseFile();
    return false;
  }
  good_bytes_ = 0;
  return true;
}

std::int64_t DownloadSimpleTask::BlockLength(std::uint32_t block) const {
  std::int64_t offset = std::int64_t{block} * kBlockSize;
  // Only the last block is short: with a total of 3 MiB + 7, block 3 is seven bytes.
  return std::min(kBlockSize, total_ - offset);
}

void DownloadSimpleTask::ReportProgress(std::int64_t progress) {
  progress_ = progress;
  callback_->OnProgress(progress_, total_);
}

bool DownloadSimpleTask::StartHash(std::vector<std::uint32_t> blocks) {
  static constexpr const char* kTag = "DownloadSimpleTask::StartHash";
  // Only a full pass rewinds the file; a listed pass leaves the position as it is.
  if (blocks.empty() && ::lseek(file_.get(), 0, SEEK_SET) < 0) {
    int error = errno;
    logger_->Log(kTag, "SetFilePointerEx failed %u.", LastError(error));
    Finish(HresultFromErrno(error));
    return false;
  }
  hashing_ = std::move(blocks);
  // Clears the previous pass, so OnHash indexes and OnHashComplete judges this pass alone.
  hashed_ = 0;
  bad_.clear();
  pass_matched_ = false;
  auto* callback = details::Create<HashCallback>(this);
  if (callback == nullptr) {
    logger_->Log(kTag, "Create HashCallback failed.");
    Finish(lwp::E_OUTOFMEMORY);
    return false;
  }
  // hasher_ is handed over so digests made while a transfer ran can be looked up.
  Ref<ITask> task = Ref<ITask>::Adopt(CreateHashTask(file_.get(), callback, &hasher_, hashing_));
  callback->Release();
  if (!task) {
    logger_->Log(kTag, "Create HashTask failed.");
    Finish(lwp::E_OUTOFMEMORY);
    return false;
  }
  logger_->Log(kTag, "Start hash from block %u.", hashing_.empty() ? 0u : hashing_.front());
  SetSubTask(task);
  task->Start();
  return true;
}

void DownloadSimpleTask::OnHash(const std::uint8_t* digest) {
  static constexpr const char* kTag = "DownloadSimpleTask::OnHash";
  std::size_t count = meta_.digests.size();
  // In a full pass the nth digest is block n; in a listed pass it is the nth listed block.
  std::size_t block = hashing_.empty() ? hashed_ : hashing_[hashed_];
  ++hashed_;
  if (block >= count) {
    logger_->Log(kTag, "Unexpected hash data %zu/%zu.", block, count);
    Finish(lwp::E_FAIL);
    return;
  }
  auto index = static_cast<std::uint32_t>(block);
  const Sha1Digest& expected = meta_.digests[block];
  if (std::memcmp(digest, expected.data(), expected.size()) != 0) {
    // One line per run of bad blocks: a fresh file is one run, not a line per block.
    if (bad_.empty() || bad_.back() + 1 != index) {
      logger_->Log(kTag, "Hash mismatch found for block %u.", index);
      logger_->Log(kTag, "Expected %s, found %s.", DigestHex(expected.data()).c_str(),
                   DigestHex(digest).c_str());
    }
    bad_.push_back(index);
    return;
  }
  pass_matched_ = true;
  good_bytes_ += BlockLength(index);
  // Only an increase is reported: in a verification pass progress already counts the bytes
  // written, so matching blocks raise it only once good_bytes_ passes that figure.
  if (good_bytes_ > progress_) ReportProgress(good_bytes_);
}

void DownloadSimpleTask::OnHashComplete(HashResult result) {
  static constexpr const char* kTag = "DownloadSimpleTask::OnHashComplete";
  Ref<DownloadSimpleTask> keep(this);
  if (Enter()) {
    if (result == HashFailed) {
      logger_->Log(kTag, "Hash failed.");
      Finish(lwp::E_FAIL);
    } else if (result == HashCancelled) {
      Finish(lwp::E_ABORT);
    } else if (!bad_.empty()) {
      logger_->Log(kTag, "Hash mismatch.");
      // passes_ counts transfer passes. The first hash pass (passes_ 0) may match nothing, as for
      // a new file; a verification pass that matches nothing, or bad blocks after the third pass,
      // ends the task.
      if (passes_ >= kMaxTransferPasses || (passes_ > 0 && !pass_matched_)) {
        // The server's data does not match its metadata (or it changed): the caller's next
        // attempt starts again from the metadata.
        logger_->Log(kTag, "%zu blocks still differ from the metadata after %d transfers.",
                     bad_.size(), passes_);
        Finish(lwp::HRESULT_INTERNET_INCORRECT_FORMAT);
      } else {
        TakeSubTask().reset();
        if (StartTransfers()) {
          Leave();
          return;
        }
      }
    } else {
      logger_->Log(kTag, "Hash success.");
      Finish(lwp::S_OK);
    }
  }
  TakeSubTask().reset();
  CloseFile();
  Complete();
}

bool DownloadSimpleTask::StartTransfers() {
  if (whole_file_) {
    runs_ = {BlockRun{0, static_cast<std::uint32_t>(meta_.digests.size())}};
  } else {
    runs_ = PlanBlockRuns(bad_, kMergeGapBlocks);
  }
  ++passes_;
  run_index_ = 0;
  pass_written_ = 0;
  std::int64_t fetched = 0;
  for (const BlockRun& run : runs_) {
    // Example: four blocks over 3 MiB + 7 bytes and runs [0, 1) and [2, 4): 3 MiB minus the last
    // block's missing 1 MiB - 7 gives 2 MiB + 7 fetched, so 1 MiB counts as good.
    fetched += std::int64_t{run.end - run.first} * kBlockSize;
    if (run.end == meta_.digests.size()) fetched -= kBlockSize - BlockLength(run.end - 1);
  }
  logger_->Log("DownloadSimpleTask::StartDownload",
               "Fetch %zu blocks in %zu ranges (%" PRId64 " bytes).", bad_.size(), runs_.size(),
               fetched);
  // Everything outside the runs matched; the runs are verified again after the transfer.
  good_bytes_ = total_ - fetched;
  ReportProgress(good_bytes_);
  return StartRun();
}

bool DownloadSimpleTask::StartRun() {
  static constexpr const char* kTag = "DownloadSimpleTask::StartDownload";
  const BlockRun& run = runs_[run_index_];
  std::int64_t offset = std::int64_t{run.first} * kBlockSize;
  // The last run is clipped to the file length, so the request asks for exactly the bytes left.
  std::int64_t end = std::min(std::int64_t{run.end} * kBlockSize, total_);
  if (::lseek(file_.get(), offset, SEEK_SET) < 0) {
    int error = errno;
    logger_->Log(kTag, "SetFilePointerEx failed %u.", LastError(error));
    Finish(HresultFromErrno(error));
    return false;
  }
  // The trailing hasher is stopped, then pointed at this run's blocks before the transfer writes
  // into them.
  hasher_.Stop();
  hasher_.Reset(file_.get(), run.first, run.end, total_);
  auto* callback = details::Create<DownloadFileCallback>(this);
  if (callback == nullptr) {
    logger_->Log(kTag, "Create DownloadFileCallback failed.");
    Finish(lwp::E_OUTOFMEMORY);
    return false;
  }
  HttpToFileTask* transfer =
      CreateHttpToFileTask(url_.c_str(), file_.get(), offset, end - offset, callback, logger_.get(),
                           HttpToFileOptions{validator_, total_});
  Ref<ITask> task = Ref<ITask>::Adopt(transfer);
  callback->Release();
  if (!task) {
    logger_->Log(kTag, "Create HttpToFileTask failed.");
    Finish(lwp::E_OUTOFMEMORY);
    return false;
  }
  // Kept only to read the validator when the transfer ends; sub_task_ holds the reference.
  transfer_ = transfer;
  SetSubTask(task);
  task->Start();
  return true;
}

void DownloadSimpleTask::OnFileProgress(std::int64_t position, std::int64_t written) {
  pass_written_ += written;
  // Tells the trailing hasher how far the file is written, so it can hash each block as it
  // completes.
  hasher_.Written(position + written);
  // Progress is the bytes outside the transfers plus what this pass has written.
  ReportProgress(good_bytes_ + pass_written_);
}

void DownloadSimpleTask::OnFileComplete(HRESULT result) {
  Ref<DownloadSimpleTask> keep(this);
  // Stopped before Enter, so it is not left running whichever way the handler ends.
  hasher_.Stop();
  if (Enter()) {
    Ref<ITask> finished = TakeSubTask();
    // Only the first validator obtained is kept; later transfers must match it.
    if (validator_.empty() && transfer_ != nullptr) validator_ = transfer_->validator();
    transfer_ = nullptr;
    finished.reset();
    // A server that ignores ranges switches the task to one whole-file run; progress restarts at
    // zero and the pass count does not grow.
    if (result == kRangesIgnored && !whole_file_) {
      logger_->Log("DownloadSimpleTask::OnFileComplete",
                   "The server ignores ranges: the whole file is fetched.");
      whole_file_ = true;
      runs_ = {BlockRun{0, static_cast<std::uint32_t>(meta_.digests.size())}};
      run_index_ = 0;
      pass_written_ = 0;
      good_bytes_ = 0;
      ReportProgress(0);
      if (StartRun()) {
        Leave();
        return;
      }
    } else if (lwp::Succeeded(result)) {
      if (++run_index_ < runs_.size()) {
        if (StartRun()) {
          Leave();
          return;
        }
      } else {
        // What arrived counts only once it hashes right: verify the fetched blocks.
        std::vector<std::uint32_t> fetched;
        for (const BlockRun& run : runs_) {
          for (std::uint32_t block = run.first; block < run.end; ++block) fetched.push_back(block);
        }
        if (StartHash(std::move(fetched))) {
          Leave();
          return;
        }
      }
    } else {
      // kRangesIgnored reaching here, during the whole-file transfer, is reported as incorrect
      // format.
      Finish(result == kRangesIgnored ? lwp::HRESULT_INTERNET_INCORRECT_FORMAT : result);
    }
  }
  TakeSubTask().reset();
  CloseFile();
  Complete();
}

void DownloadSimpleTask::CloseFile() {
  // The hasher is stopped before the descriptor it reads is closed.
  hasher_.Stop();
  file_.Reset();
}

void DownloadSimpleTask::Complete() {
  HRESULT result;
  {
    std::lock_guard lock(task_mutex());
    result = result_;
  }
  // The callback reference is moved out, so it is released right after OnComplete even though the
  // task lives on.
  Ref<IDownloadCallback> callback = std::move(callback_);
  callback->OnComplete(result);
  callback.reset();
  // Balances the AddRef in Start; the handler's own keep reference holds the object until it
  // returns.
  Release();
}

ITask* CreateDownloadSimpleTask(const char* url, const char* meta_url, const char* path,
                                IDownloadCallback* callback, ILogger* logger) {
  if (url == nullptr || meta_url == nullptr || path == nullptr || callback == nullptr ||
      logger == nullptr) {
    return nullptr;
  }
  return details::Create<DownloadSimpleTask>(std::string(url), std::string(meta_url),
                                             std::string(path), callback, logger);
}

}  // namespace downloader
