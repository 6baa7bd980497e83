/*
 * Hashes each block of a running transfer on a worker-pool job, once Written reports the transfer
 * has covered it, reading the block back from the file with pread. Reset sets the block range and
 * re-arms the hasher. Written raises the ready mark and queues Run when no job is running. Stop
 * waits for that job to end. All share the fields under mutex_, and digests_ outlives each
 * transfer for Lookup.
 */
#include "downloader/trailing_hasher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "downloader/task.h"
#include "platform/work_queue.h"

namespace downloader {

void TrailingHasher::Reset(int file, std::uint32_t first_block, std::uint32_t end_block,
                           std::int64_t total) {
  std::lock_guard lock(mutex_);
  file_ = file;
  total_ = total;
  next_ = first_block;
  ready_ = first_block;
  end_ = end_block;
  // Only this transfer's blocks are forgotten; digests of other blocks stay.
  for (std::uint32_t block = first_block; block < end_block; ++block) digests_.erase(block);
  stop_ = false;
}

void TrailingHasher::Written(std::int64_t end) {
  std::lock_guard lock(mutex_);
  if (stop_) return;
  // With total at 3 blocks plus 5 bytes, end at 2.5 blocks gives 2 whole blocks; end at total
  // rounds up to 4, so the short last block counts.
  auto ready = static_cast<std::uint32_t>(end >= total_ ? (total_ + kBlockSize - 1) / kBlockSize
                                                        : end / kBlockSize);
  if (ready > end_) ready = end_;
  if (ready > ready_) ready_ = ready;
  // ready_ only grows, and a running job re-checks it on each loop, so one job at a time is
  // enough.
  if (running_ || next_ >= ready_) return;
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
  auto found = digests_.find(block);
  if (found == digests_.end()) return false;
  *digest = found->second;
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
  while (buffer != nullptr && !stop_ && next_ < ready_) {
    std::uint32_t block = next_;
    int file = file_;
    std::int64_t offset = std::int64_t{block} * kBlockSize;
    std::int64_t length = total_ - offset < kBlockSize ? total_ - offset : kBlockSize;
    // Unlocked during the read and hash so Written and Lookup are not held up for a whole block.
    lock.unlock();
    std::int64_t filled = 0;
    while (filled < length) {
      ssize_t n = ::pread(file, buffer + filled, static_cast<std::size_t>(length - filled),
                          static_cast<off_t>(offset + filled));
      if (n < 0 && errno == EINTR) continue;
      // A read of 0 bytes ends the loop short, which marks the block failed.
      if (n <= 0) break;
      filled += n;
    }
    Sha1Digest digest;
    bool failed =
        filled != length || !ComputeSha1(buffer, static_cast<std::size_t>(filled), &digest);
    lock.lock();
    if (failed) break;  // the verification pass reads the block itself
    digests_[block] = digest;
    ++next_;
  }
  running_ = false;
  idle_.notify_all();
}

}  // namespace downloader
