// The ".meta" file published beside every download: the file's length (8 bytes, little-endian,
// signed) followed by the SHA-1 digest of each 1 MiB block in file order (20 bytes each; the last
// block is shorter when the length is not a multiple of 1 MiB). The engine reads it; lw-publish
// writes it with the same code.
//
// Thread safety: pure functions, any thread; MakeDownloadMeta reads the file it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "downloader/sha1.h"

namespace downloader {

struct DownloadMetaSimple {
  std::int64_t length = 0;
  std::vector<Sha1Digest> digests;
};

inline constexpr std::uint64_t kMaxMetaBlocks = std::uint64_t{1} << 26;

// Number of 1 MiB blocks of a file of this length (the last one may be short).
constexpr std::uint64_t BlockCount(std::int64_t length) {
  return (static_cast<std::uint64_t>(length) + 1048575u) >> 20;
}

// The longest file the installer downloads, and so the longest ".meta" it reads: a ".meta" is
// its file's length and one digest per block, so its size follows from that length.
inline constexpr std::int64_t kMaxDownloadLength = std::int64_t{64} << 30;  // 64 GiB
inline constexpr std::size_t kMaxMetaBytes = 8 + 20 * BlockCount(kMaxDownloadLength);

// Accepts exactly 8 + 20 * count bytes with count below 2^26. A negative length is refused: it
// would size the local file to nonsense.
std::optional<DownloadMetaSimple> CreateDownloadMetaSimple(const std::uint8_t* data,
                                                           std::size_t size);

std::vector<std::uint8_t> SerializeDownloadMeta(const DownloadMetaSimple& meta);

// Hashes a file from its start; nullopt (with errno set) when it cannot be read.
std::optional<DownloadMetaSimple> MakeDownloadMeta(const std::string& path);

}  // namespace downloader
