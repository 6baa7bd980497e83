/*
 * Checks the hasher on a file of three full blocks plus 5 bytes. It should hash only blocks that a
 * transfer has completely written and that lie in its range, Reset should forget only the new
 * range, and Stop should halt hashing.
 */
#include "downloader/trailing_hasher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "downloader/task.h"
#include "downloader/testing/test_files.h"

namespace downloader {
namespace {

bool WaitForDigest(TrailingHasher& hasher, std::uint32_t block, Sha1Digest* digest) {
  // Polls up to 400 times at 5 ms, about 2 s, since hashing runs on a worker thread.
  for (int i = 0; i < 400; ++i) {
    if (hasher.Lookup(block, digest)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(TrailingHasher, HashesOnlyBlocksThatAreCompletelyWritten) {
  testing::TestFolder folder;
  const std::string data = testing::PatternBytes(3 * kBlockSize + 5);
  testing::WriteFile(folder / "f.bin", data);
  int fd = ::open((folder / "f.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const auto total = static_cast<std::int64_t>(data.size());
  TrailingHasher hasher;

  hasher.Reset(fd, 1, 4, total);  // a transfer of blocks 1 to 3
  // 2.5 blocks written makes only block 1 ready, since the range starts at 1.
  hasher.Written(2 * kBlockSize + kBlockSize / 2);
  Sha1Digest digest, expected;
  ASSERT_TRUE(WaitForDigest(hasher, 1, &digest));
  ASSERT_TRUE(ComputeSha1(data.data() + kBlockSize, kBlockSize, &expected));
  EXPECT_EQ(digest, expected);
  // Gives the worker time to hash block 2 before checking that it did not.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(hasher.Lookup(2, &digest)) << "block 2 is only half written";
  EXPECT_FALSE(hasher.Lookup(0, &digest)) << "block 0 is not part of this transfer";

  hasher.Written(total);  // the short last block counts once the end is written
  ASSERT_TRUE(WaitForDigest(hasher, 3, &digest));
  ASSERT_TRUE(ComputeSha1(data.data() + 3 * kBlockSize, 5, &expected));
  EXPECT_EQ(digest, expected);

  hasher.Stop();
  hasher.Reset(fd, 3, 4, total);  // a new transfer forgets its own blocks' digests only
  EXPECT_FALSE(hasher.Lookup(3, &digest));
  EXPECT_TRUE(hasher.Lookup(1, &digest));
  hasher.Stop();
  hasher.Written(total);  // stopped: nothing more is hashed
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(hasher.Lookup(3, &digest));

  hasher.Reset(fd, 0, 1, total);  // a transfer of block 0 alone hashes nothing beyond it
  hasher.Written(total);
  ASSERT_TRUE(WaitForDigest(hasher, 0, &digest));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Block 3's digest was dropped by the Reset to 3..4, and end_ of 1 keeps it from being hashed
  // again.
  EXPECT_FALSE(hasher.Lookup(3, &digest));
  hasher.Stop();
  ::close(fd);
}

}  // namespace
}  // namespace downloader
