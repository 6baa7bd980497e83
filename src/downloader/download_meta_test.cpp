/*
 * Checks that parsing accepts only a size that matches the stated length, that parsed bytes
 * serialise back unchanged, and that a real file yields one digest per block, the last one over
 * the short tail.
 */
#include "downloader/download_meta.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/temp_folder.h"

namespace downloader {
namespace {

std::vector<std::uint8_t> MetaBytes(std::int64_t length, std::size_t digests) {
  // Digest bytes are filler: parsing does not look at them.
  std::vector<std::uint8_t> bytes(8 + 20 * digests, 0xAB);
  auto raw = static_cast<std::uint64_t>(length);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(raw >> (8 * i));
  return bytes;
}

std::vector<std::uint8_t> Shortened(std::vector<std::uint8_t> bytes) {
  bytes.pop_back();
  return bytes;
}

TEST(DownloadMeta, AcceptsOnlyTheExactSize) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool accepted;
  } cases[] = {
      {"empty file, 8 bytes", MetaBytes(0, 0), true},
      {"one byte, one digest", MetaBytes(1, 1), true},
      {"exactly one block", MetaBytes(1048576, 1), true},
      {"one block and one byte", MetaBytes(1048577, 2), true},
      {"digest cut short (8 + 19)", Shortened(MetaBytes(1, 1)), false},
      {"one digest too many", MetaBytes(1, 2), false},
      {"shorter than the length field", std::vector<std::uint8_t>(7, 0), false},
      {"negative length", MetaBytes(-5, 0), false},
      {"2^26 blocks", MetaBytes(std::int64_t{1} << 46, 0), false},
  };
  // The 2^46 length makes 2^26 blocks, the first count the limit refuses. For -5 the block count
  // wraps to 0, so the size matches and only the sign check refuses it.
  for (const auto& c : cases) {
    auto meta = CreateDownloadMetaSimple(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(meta.has_value(), c.accepted) << c.name;
  }
}

TEST(DownloadMeta, SerializesWhatItParses) {
  // 3 MiB plus 7 bytes needs four blocks, so 8 + 80 bytes.
  auto bytes = MetaBytes(3 * 1048576 + 7, 4);
  // Distinct digest bytes, so a reordered or shifted digest would change the serialised bytes.
  for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  auto meta = CreateDownloadMetaSimple(bytes.data(), bytes.size());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->length, 3 * 1048576 + 7);
  EXPECT_EQ(SerializeDownloadMeta(*meta), bytes);
}

TEST(DownloadMeta, MakesTheDigestOfEachBlockOfAFile) {
  auto folder = launchweave::platform::CreateUniqueTempFolder();
  ASSERT_TRUE(folder);
  std::string path = *folder + "file.bin";
  std::string data(2 * 1048576 + 100, '\0');
  // 251 does not divide the block size, so the blocks differ from one another.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  std::ofstream(path, std::ios::binary) << data;
  auto meta = MakeDownloadMeta(path);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->length, static_cast<std::int64_t>(data.size()));
  // 2 MiB + 100 bytes: two full blocks and a 100-byte tail.
  ASSERT_EQ(meta->digests.size(), 3u);
  Sha1Digest last;
  ASSERT_TRUE(ComputeSha1(data.data() + 2 * 1048576, 100, &last));
  EXPECT_EQ(meta->digests[2], last);
  // A known vector keeps the hash honest.
  Sha1Digest abc;
  ASSERT_TRUE(ComputeSha1("abc", 3, &abc));
  // The standard SHA-1 test vector for "abc".
  EXPECT_EQ(DigestHex(abc.data()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_FALSE(MakeDownloadMeta(*folder + "missing"));
  launchweave::platform::DeleteFolderTree(*folder);
}

}  // namespace
}  // namespace downloader
