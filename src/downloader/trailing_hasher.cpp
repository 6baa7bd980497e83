#include "downloader/trailing_hasher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "downloader/task.h"
#include "platform/work_queue.h"

namespace downloader {

void TrailingHasher::Reset(int file, std::uint32_t first_block, std::int64_t total) {
  std::lock_guard lock(mutex_);
  file_ = file;
  first_ = first_block;
  total_ = total;
  ready_ = first_block;
  digests_.clear();
  stop_ = false;
}

void TrailingHasher::Written(std::int64_t end) {
  std::lock_guard lock(mutex_);
  if (stop_) return;
  auto ready = static_cast<std::uint32_t>(end >= total_ ? (total_ + kBlockSize - 1) / kBlockSize
                                                        : end / kBlockSize);
  if (ready > ready_) ready_ = ready;
  if (running_ || first_ + digests_.size() >= ready_) return;
  running_ = true;
  if (!launchweave::platform::QueueWorkItem([this] { Run(); })) running_ = false;
}

void TrailingHasher::Stop() {
  std::unique_lock lock(mutex_);
  stop_ = true;
  idle_.wait(lock, [this] { return !running_; });
}

bool TrailingHasher::Lookup(std::uint32_t block, Sha1Digest* digest) {
  std::lock_guard lock(mutex_);
  if (block < first_ || block - first_ >= digests_.size()) return false;
  *digest = digests_[block - first_];
  return true;
}

TrailingHasher::~TrailingHasher() {
  Stop();
  std::free(buffer_);
}

void TrailingHasher::Run() {
  std::unique_lock lock(mutex_);
  // One buffer for the hasher's life: a fresh 1 MiB allocation per run would be a fresh mapping
  // with its page faults and unmapping, per block when the hasher keeps up with the transfer.
  if (buffer_ == nullptr) buffer_ = static_cast<std::uint8_t*>(std::malloc(kBlockSize));
  std::uint8_t* buffer = buffer_;
  while (buffer != nullptr && !stop_ && first_ + digests_.size() < ready_) {
    std::uint32_t block = first_ + static_cast<std::uint32_t>(digests_.size());
    int file = file_;
    lock.unlock();
    std::int64_t offset = std::int64_t{block} * kBlockSize;
    std::size_t filled = 0;
    bool failed = false;
    while (filled < static_cast<std::size_t>(kBlockSize)) {
      ssize_t n = ::pread(file, buffer + filled, kBlockSize - filled,
                          static_cast<off_t>(offset + static_cast<std::int64_t>(filled)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    Sha1Digest digest;
    failed = failed || filled == 0 || !ComputeSha1(buffer, filled, &digest);
    lock.lock();
    if (failed) break;  // the verification pass reads the block itself
    digests_.push_back(digest);
  }
  running_ = false;
  idle_.notify_all();
}

}  // namespace downloader
