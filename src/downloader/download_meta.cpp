/*
 * Reads, writes and computes the block-digest metadata: parsing checks the stated length against
 * the exact byte count, serialising writes the same layout back, and MakeDownloadMeta hashes a
 * file block by block from its start.
 */
#include "downloader/download_meta.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "downloader/task.h"
#include "platform/unique_fd.h"

namespace downloader {

std::optional<DownloadMetaSimple> CreateDownloadMetaSimple(const std::uint8_t* data,
                                                           std::size_t size) {
  if (data == nullptr || size < 8) return std::nullopt;
  std::uint64_t raw = 0;
  // Little-endian: data[0] is the lowest byte, so it is folded in last.
  for (int i = 7; i >= 0; --i) raw = (raw << 8) | data[i];
  auto length = static_cast<std::int64_t>(raw);
  if (length < 0) return std::nullopt;
  std::uint64_t count = BlockCount(length);
  // Example: a length of 1048577 gives two blocks, so exactly 48 bytes are accepted. The block
  // limit also keeps 20 * count from overflowing.
  if (count >= kMaxMetaBlocks || size != 8 + 20 * count) return std::nullopt;
  DownloadMetaSimple meta;
  meta.length = length;
  meta.digests.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::memcpy(meta.digests[i].data(), data + 8 + 20 * i, 20);
  }
  return meta;
}

std::vector<std::uint8_t> SerializeDownloadMeta(const DownloadMetaSimple& meta) {
  std::vector<std::uint8_t> bytes(8 + 20 * meta.digests.size());
  auto raw = static_cast<std::uint64_t>(meta.length);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(raw >> (8 * i));
  for (std::size_t i = 0; i < meta.digests.size(); ++i) {
    std::memcpy(bytes.data() + 8 + 20 * i, meta.digests[i].data(), 20);
  }
  return bytes;
}

std::optional<DownloadMetaSimple> MakeDownloadMeta(const std::string& path) {
  launchweave::platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  DownloadMetaSimple meta;
  auto block = std::make_unique<std::uint8_t[]>(kBlockSize);
  for (;;) {
    std::size_t filled = 0;
    // Fills a whole block despite short reads; a zero read means end of file.
    while (filled < static_cast<std::size_t>(kBlockSize)) {
      ssize_t n = ::read(file.get(), block.get() + filled, kBlockSize - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // errno is saved around closing the file, which could change it.
        int error = errno;
        file.Reset();
        errno = error;
        return std::nullopt;
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    // An empty file, or one whose length is a multiple of the block size, ends here without an
    // extra digest.
    if (filled == 0) break;
    Sha1Digest digest;
    if (!ComputeSha1(block.get(), filled, &digest)) {
      file.Reset();
      errno = EIO;
      return std::nullopt;
    }
    meta.digests.push_back(digest);
    meta.length += static_cast<std::int64_t>(filled);
    if (filled < static_cast<std::size_t>(kBlockSize)) break;
  }
  return meta;
}

}  // namespace downloader
