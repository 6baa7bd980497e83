#include "downloader/hash_task.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "downloader/sha1.h"
#include "platform/work_queue.h"

namespace downloader {

void HashTask::Start() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != kIdle) return;
    state_ = kRunning;
  }
  AddRef();
  if (!launchweave::platform::QueueWorkItem([this] { Work(); })) Complete(HashFailed);
}

void HashTask::Cancel() {
  std::lock_guard lock(mutex_);
  if (state_ == kRunning) state_ = kCancelRequested;
}

void HashTask::Work() {
  auto* block = static_cast<std::uint8_t*>(std::malloc(kBlockSize));
  if (block == nullptr) {
    Complete(HashFailed);
    return;
  }
  HashResult result = HashCompleted;
  off_t position = ::lseek(file_, 0, SEEK_CUR);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (state_ == kCancelRequested) {
        result = HashCancelled;
        break;
      }
    }
    Sha1Digest digest;
    if (known_ != nullptr && position >= 0 && position % kBlockSize == 0 &&
        known_->Lookup(static_cast<std::uint32_t>(position / kBlockSize), &digest)) {
      position = ::lseek(file_, kBlockSize, SEEK_CUR);
      callback_->OnHash(digest.data());
      continue;
    }
    std::size_t filled = 0;
    bool failed = false;
    while (filled < static_cast<std::size_t>(kBlockSize)) {
      ssize_t n = ::read(file_, block + filled, kBlockSize - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (failed) {
      result = HashFailed;
      break;
    }
    if (filled == 0) break;
    if (position >= 0) position += static_cast<off_t>(filled);
    if (!ComputeSha1(block, filled, &digest)) {
      result = HashFailed;
      break;
    }
    callback_->OnHash(digest.data());
    if (filled < static_cast<std::size_t>(kBlockSize)) break;
  }
  std::free(block);
  Complete(result);
}

void HashTask::Complete(HashResult result) {
  Ref<IHashCallback> callback = std::move(callback_);
  callback->OnComplete(result);
  callback.reset();
  Release();
}

ITask* CreateHashTask(int file, IHashCallback* callback, TrailingHasher* known) {
  if (callback == nullptr) return nullptr;
  return details::Create<HashTask>(file, callback, known);
}

}  // namespace downloader
