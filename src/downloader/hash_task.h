// HashTask: SHA-1 of a file's 1 MiB blocks, computed on a worker-pool thread and reported block by
// block: either every block from the file's current file pointer to its end, or the blocks of a
// given list, in list order. A block that lies wholly in a hole of a sparse file is not read: it
// holds zeros, and its digest is the zero block's.
//
// Threads: Start and Cancel on any thread; OnHash and OnComplete on the pool thread (OnComplete
// with HashFailed on the Start thread when no pool thread can be had). Cancel only asks: the
// worker stops before the next block and reports HashCancelled.
// Ownership: the file descriptor stays the creator's and must stay open until OnComplete; the task
// holds a reference on its callback and, while running, one on itself. An optional TrailingHasher
// (borrowed; it must outlive OnComplete) supplies digests of blocks that were already read back
// from disk after they were written, so those blocks are not read again.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "downloader/task.h"
#include "downloader/trailing_hasher.h"

namespace downloader {

class HashTask : public ITask {
 public:
  HashTask(int file, IHashCallback* callback, TrailingHasher* known,
           std::vector<std::uint32_t> blocks)
      : file_(file), callback_(callback), known_(known), blocks_(std::move(blocks)) {}

  void Start() override;
  void Cancel() override;

 private:
  enum State { kIdle = 0, kRunning = 1, kCancelRequested = 2 };

  void Work();
  // The digest of the block at offset (length bytes); false on a read or hashing failure.
  bool HashBlock(std::int64_t offset, std::int64_t length, std::uint8_t* buffer,
                 Sha1Digest* digest);
  bool CancelRequested();
  void Complete(HashResult result);

  int file_;
  Ref<IHashCallback> callback_;
  TrailingHasher* known_;
  std::vector<std::uint32_t> blocks_;  // empty: from the file pointer to the end
  int state_ = kIdle;                  // under mutex_
  std::mutex mutex_;
};

// New task (count 1), or nullptr when callback is null or memory runs out.
ITask* CreateHashTask(int file, IHashCallback* callback, TrailingHasher* known = nullptr,
                      std::vector<std::uint32_t> blocks = {});

}  // namespace downloader
