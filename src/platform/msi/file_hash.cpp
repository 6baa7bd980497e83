/*
 * Computes a file's MD5 by streaming it through an OpenSSL EVP digest in 64 KiB reads, then splits
 * the 16-byte digest into four 32-bit words, each built little-endian from four consecutive bytes.
 * A failure to open, read or finish the digest gives nullopt.
 */
#include "platform/msi/file_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/unique_fd.h"

namespace launchweave::platform::msi {

std::optional<std::array<uint32_t, 4>> FileHashParts(const std::filesystem::path& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  unsigned char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried. Any other read error abandons the hash.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 16) return std::nullopt;
  std::array<uint32_t, 4> parts{};
  for (int i = 0; i < 4; ++i) {
    // Byte 4*i becomes the lowest byte of parts[i]. For example, digest bytes 01 02 03 04 give
    // parts[0] = 0x04030201.
    parts[i] = static_cast<uint32_t>(digest[4 * i]) | static_cast<uint32_t>(digest[4 * i + 1]) << 8 |
               static_cast<uint32_t>(digest[4 * i + 2]) << 16 |
               static_cast<uint32_t>(digest[4 * i + 3]) << 24;
  }
  return parts;
}

}  // namespace launchweave::platform::msi
