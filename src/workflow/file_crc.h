// The CRC-32 of a file as the download operation and the page's checksum check compare it
// (zlib's crc32: reflected 0xEDB88320, all-ones start, final complement).
// Blocking; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace launchweave::workflow {

// nullopt when the file cannot be opened. A read error ends the sum with the bytes read so far.
std::optional<uint32_t> ComputeFileCrc(const std::string& path);

// The CRC-32 and the SHA-256 (lower-case hexadecimal) of an open file from its current offset,
// in one pass; nullopt on a read error.
struct FileSums {
  uint32_t crc = 0;
  std::string sha256;
};
std::optional<FileSums> ComputeFileSums(int fd);

}  // namespace launchweave::workflow
