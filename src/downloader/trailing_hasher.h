// TrailingHasher: hashes the blocks of a transfer from disk while the transfer is still running,
// so that the verification pass after the transfer finds most digests ready instead of reading
// and hashing the blocks again. A block is hashed only once the transfer has written all of it,
// and its digest is read back from the file, so what it vouches for is what is on disk. The
// digests of one transfer stay known while later transfers fill other blocks.
//
// Threads: Reset, Written and Stop are called by the owning task, one at a time (the transfer's
// thread); the hashing runs on a worker-pool thread; Lookup on any thread. Stop must be called
// before the file is closed or the hasher is destroyed: it waits for the block in hand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "downloader/sha1.h"

namespace downloader {

class TrailingHasher {
 public:
  TrailingHasher() = default;
  ~TrailingHasher();
  TrailingHasher(const TrailingHasher&) = delete;
  TrailingHasher& operator=(const TrailingHasher&) = delete;

  // A new transfer into file of the blocks [first_block, end_block) of a file of total bytes;
  // forgets the digests of those blocks. Must follow Stop.
  void Reset(int file, std::uint32_t first_block, std::uint32_t end_block, std::int64_t total);
  // Bytes of the transfer before end (a file offset) are on disk.
  void Written(std::int64_t end);
  // Stops after the block in hand and waits for it; the digests stay for Lookup.
  void Stop();
  // The digest read back for block after a transfer wrote it, if the hasher got that far.
  bool Lookup(std::uint32_t block, Sha1Digest* digest);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable idle_;
  int file_ = -1;
  std::int64_t total_ = 0;
  std::uint32_t next_ = 0;   // the next block of the running transfer to hash
  std::uint32_t ready_ = 0;  // blocks before ready_ (and from next_ on) are fully written
  std::uint32_t end_ = 0;    // the running transfer's blocks end here
  std::unordered_map<std::uint32_t, Sha1Digest> digests_;
  bool running_ = false;
  bool stop_ = true;
  std::uint8_t* buffer_ = nullptr;  // used by the running job only
};

}  // namespace downloader
