/*
 * HashTask computes SHA-1 digests of a file's blocks on a work-queue thread. Start moves the task
 * from idle to running once, takes a reference on itself and queues Work. Work hashes either every
 * block from the current file pointer to the end, or only the listed blocks. Each block's digest
 * comes from the TrailingHasher when one is known, from the zero-block digest when the range is a
 * hole, or from reading the block. Each digest goes to OnHash, and Complete hands the result to
 * OnComplete and drops both references. Cancel only sets a state that Work checks before each
 * block.
 */
#include "downloader/hash_task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "downloader/sha1.h"
#include "platform/work_queue.h"

namespace downloader {

namespace {

// True when [offset, offset + length) holds no data: a hole that reads as zeros.
bool IsHole(int file, std::int64_t offset, std::int64_t length) {
  // SEEK_DATA finds the next data at or after offset. For offset 0 and length 1048576, data found
  // at 2 MiB means the block is a hole. Errors other than ENXIO give false, so the block is read
  // normally.
  off_t data = ::lseek(file, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) return errno == ENXIO;  // no data from offset to the end of the file
  return data >= offset + length;
}

}  // namespace

void HashTask::Start() {
  {
    std::lock_guard lock(mutex_);
    // A second Start, or a Start after a cancel, does nothing.
    if (state_ != kIdle) return;
    state_ = kRunning;
  }
  // Balanced by the Release in Complete. If the work cannot be queued, Complete runs here on the
  // caller's thread.
  AddRef();
  if (!launchweave::platform::QueueWorkItem([this] { Work(); })) Complete(HashFailed);
}

void HashTask::Cancel() {
  std::lock_guard lock(mutex_);
  // A cancel while idle or after the end is ignored.
  if (state_ == kRunning) state_ = kCancelRequested;
}

bool HashTask::CancelRequested() {
  std::lock_guard lock(mutex_);
  return state_ == kCancelRequested;
}

bool HashTask::HashBlock(std::int64_t offset, std::int64_t length, std::uint8_t* buffer,
                         Sha1Digest* digest) {
  // Known digests are used only for block-aligned offsets. A sequential run that starts mid-block
  // reads every block it hashes.
  if (offset % kBlockSize == 0 && known_ != nullptr &&
      known_->Lookup(static_cast<std::uint32_t>(offset / kBlockSize), digest)) {
    return true;
  }
  if (IsHole(file_, offset, length)) return ZeroBlockSha1(static_cast<std::size_t>(length), digest);
  std::int64_t filled = 0;
  while (filled < length) {
    // Short reads are continued and EINTR is retried, so the buffer always ends up holding exactly
    // length bytes.
    ssize_t n = ::pread(file_, buffer + filled, static_cast<std::size_t>(length - filled),
                        static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file shrank under us
    filled += n;
  }
  return ComputeSha1(buffer, static_cast<std::size_t>(length), digest);
}

void HashTask::Work() {
  struct stat st {};
  // In sequential mode the file pointer is the start. For example, a pointer at 3 MiB on a 5 MiB +
  // 4321-byte file hashes the blocks at 3 MiB and 4 MiB and a 4321-byte tail.
  const off_t start = blocks_.empty() ? ::lseek(file_, 0, SEEK_CUR) : 0;
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(kBlockSize));
  if (buffer == nullptr || start < 0 || ::fstat(file_, &st) != 0) {
    std::free(buffer);
    Complete(HashFailed);
    return;
  }
  const std::int64_t size = st.st_size;
  HashResult result = HashCompleted;
  std::int64_t position = start;
  for (std::size_t i = 0;; ++i) {
    std::int64_t offset = position;
    if (!blocks_.empty()) {
      if (i == blocks_.size()) break;
      offset = std::int64_t{blocks_[i]} * kBlockSize;
    }
    if (offset >= size) {
      // The end of the file; a listed block must lie inside it.
      if (!blocks_.empty()) result = HashFailed;
      break;
    }
    if (CancelRequested()) {
      result = HashCancelled;
      break;
    }
    // The last block is shorter: min(size - offset, kBlockSize).
    const std::int64_t length = size - offset < kBlockSize ? size - offset : kBlockSize;
    Sha1Digest digest;
    if (!HashBlock(offset, length, buffer, &digest)) {
      result = HashFailed;
      break;
    }
    position = offset + length;
    callback_->OnHash(digest.data());
  }
  // Hole probing moves the file pointer; leave it after the last block hashed, as reading would.
  if (blocks_.empty()) ::lseek(file_, static_cast<off_t>(position), SEEK_SET);
  std::free(buffer);
  Complete(result);
}

void HashTask::Complete(HashResult result) {
  Ref<IHashCallback> callback = std::move(callback_);
  callback->OnComplete(result);
  callback.reset();
  Release();
}

ITask* CreateHashTask(int file, IHashCallback* callback, TrailingHasher* known,
                      std::vector<std::uint32_t> blocks) {
  if (callback == nullptr) return nullptr;
  return details::Create<HashTask>(file, callback, known, std::move(blocks));
}

}  // namespace downloader
