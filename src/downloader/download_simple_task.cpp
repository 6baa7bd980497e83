#include "downloader/download_simple_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "downloader/hash_task.h"
#include "downloader/http_to_file_task.h"
#include "platform/win32_error.h"

namespace downloader {

namespace lwp = launchweave::platform;

namespace {

unsigned LastError(int error) { return static_cast<unsigned>(lwp::Win32ErrorFromErrno(error)); }

}  // namespace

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
      TakeSubTask().reset();
      if (prepared) running = StartHash();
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
  file_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (file_ < 0) {
    int error = errno;
    logger_->Log(kTag, "CreateFileW failed %u.", LastError(error));
    Finish(HresultFromErrno(error));
    return false;
  }
  if (::ftruncate(file_, total_) != 0) {
    int error = errno;
    logger_->Log(kTag, "SetEndOfFile failed %u.", LastError(error));
    Finish(HresultFromErrno(error));
    CloseFile();
    return false;
  }
  index_ = 0;
  return true;
}

bool DownloadSimpleTask::StartHash() {
  static constexpr const char* kTag = "DownloadSimpleTask::StartHash";
  if (::lseek(file_, static_cast<off_t>(index_) * kBlockSize, SEEK_SET) < 0) {
    int error = errno;
    logger_->Log(kTag, "SetFilePointerEx failed %u.", LastError(error));
    Finish(HresultFromErrno(error));
    return false;
  }
  auto* callback = details::Create<HashCallback>(this);
  if (callback == nullptr) {
    logger_->Log(kTag, "Create HashCallback failed.");
    Finish(lwp::E_OUTOFMEMORY);
    return false;
  }
  Ref<ITask> task = Ref<ITask>::Adopt(CreateHashTask(file_, callback, &hasher_));
  callback->Release();
  if (!task) {
    logger_->Log(kTag, "Create HashTask failed.");
    Finish(lwp::E_OUTOFMEMORY);
    return false;
  }
  logger_->Log(kTag, "Start hash from block %u.", index_);
  SetSubTask(task);
  task->Start();
  return true;
}

void DownloadSimpleTask::OnHash(const std::uint8_t* digest) {
  static constexpr const char* kTag = "DownloadSimpleTask::OnHash";
  std::size_t count = meta_.digests.size();
  if (index_ >= count) {
    logger_->Log(kTag, "Unexpected hash data %u/%zu.", index_, count);
    Finish(lwp::E_FAIL);
    return;
  }
  const Sha1Digest& expected = meta_.digests[index_];
  if (std::memcmp(digest, expected.data(), expected.size()) != 0) {
    logger_->Log(kTag, "Hash mismatch found for block %u.", index_);
    logger_->Log(kTag, "Expected %s, found %s.", DigestHex(expected.data()).c_str(),
                 DigestHex(digest).c_str());
    std::lock_guard lock(task_mutex());
    if (sub_task_) sub_task_->Cancel();
    return;
  }
  ++index_;
  std::int64_t verified = std::min<std::int64_t>(std::int64_t{index_} * kBlockSize, total_);
  if (verified > progress_) {
    progress_ = verified;
    callback_->OnProgress(progress_, total_);
  }
}

void DownloadSimpleTask::OnHashComplete(HashResult result) {
  static constexpr const char* kTag = "DownloadSimpleTask::OnHashComplete";
  Ref<DownloadSimpleTask> keep(this);
  if (Enter()) {
    if (result == HashFailed) {
      logger_->Log(kTag, "Hash failed.");
      Finish(lwp::E_FAIL);
    } else if (index_ < meta_.digests.size()) {
      logger_->Log(kTag, "Hash mismatch.");
      TakeSubTask().reset();
      if (StartDownload()) {
        Leave();
        return;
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

bool DownloadSimpleTask::StartDownload() {
  static constexpr const char* kTag = "DownloadSimpleTask::StartDownload";
  std::int64_t offset = std::int64_t{index_} * kBlockSize;
  if (::lseek(file_, offset, SEEK_SET) < 0) {
    int error = errno;
    logger_->Log(kTag, "SetFilePointerEx failed %u.", LastError(error));
    Finish(HresultFromErrno(error));
    return false;
  }
  progress_ = offset;
  callback_->OnProgress(progress_, total_);
  hasher_.Stop();
  hasher_.Reset(file_, index_, total_);
  auto* callback = details::Create<DownloadFileCallback>(this);
  if (callback == nullptr) {
    logger_->Log(kTag, "Create DownloadFileCallback failed.");
    Finish(lwp::E_OUTOFMEMORY);
    return false;
  }
  Ref<ITask> task = Ref<ITask>::Adopt(
      CreateHttpToFileTask(url_.c_str(), file_, offset, total_ - offset, callback, logger_.get()));
  callback->Release();
  if (!task) {
    logger_->Log(kTag, "Create HttpToFileTask failed.");
    Finish(lwp::E_OUTOFMEMORY);
    return false;
  }
  SetSubTask(task);
  task->Start();
  return true;
}

void DownloadSimpleTask::OnFileProgress(std::int64_t position, std::int64_t written) {
  progress_ = position + written;
  hasher_.Written(progress_);
  callback_->OnProgress(progress_, total_);
}

void DownloadSimpleTask::OnFileComplete(HRESULT result) {
  Ref<DownloadSimpleTask> keep(this);
  hasher_.Stop();
  if (Enter()) {
    TakeSubTask().reset();
    if (lwp::Succeeded(result)) {
      // What arrived counts only once it hashes right: verify from the same block.
      if (StartHash()) {
        Leave();
        return;
      }
    } else {
      Finish(result);
    }
  }
  TakeSubTask().reset();
  CloseFile();
  Complete();
}

void DownloadSimpleTask::CloseFile() {
  hasher_.Stop();
  if (file_ >= 0) {
    ::close(file_);
    file_ = -1;
  }
}

void DownloadSimpleTask::Complete() {
  HRESULT result;
  {
    std::lock_guard lock(task_mutex());
    result = result_;
  }
  Ref<IDownloadCallback> callback = std::move(callback_);
  callback->OnComplete(result);
  callback.reset();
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
