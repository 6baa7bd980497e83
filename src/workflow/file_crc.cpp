/*
 * Both functions read in 1 MiB blocks and fold each block into a running zlib CRC-32; the
 * descriptor version also feeds the same bytes to a SHA-256 stream, so one pass yields both sums.
 */
#include "workflow/file_crc.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <vector>

#include "platform/digest.h"
#include "platform/unique_fd.h"

namespace launchweave::workflow {

std::optional<uint32_t> ComputeFileCrc(const std::string& path) {
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  constexpr size_t kBlock = 1048576;
  std::vector<unsigned char> buffer(kBlock);
  // With a null buffer, crc32 returns the start value the running sum must begin from.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    const ssize_t got = read(fd.get(), buffer.data(), buffer.size());
    // An interrupted read is retried rather than taken as the end.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
  }
  return static_cast<uint32_t>(crc);
}

std::optional<FileSums> ComputeFileSums(int fd) {
  std::vector<unsigned char> buffer(1048576);
  uLong crc = crc32(0L, Z_NULL, 0);
  platform::Sha256Stream digest;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
    digest.Add(buffer.data(), static_cast<size_t>(got));
  }
  FileSums sums;
  sums.crc = static_cast<uint32_t>(crc);
  sums.sha256 = digest.FinishHex();
  // An empty hex string counts as a failed digest.
  if (sums.sha256.empty()) return std::nullopt;
  return sums;
}

}  // namespace launchweave::workflow
