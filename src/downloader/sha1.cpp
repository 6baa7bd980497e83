/*
 * Computes SHA-1 through OpenSSL's EVP interface in three ways: a one-shot digest of a buffer, a
 * streamed digest of a run of zero bytes that never allocates the run, and lower-case hex text for
 * a digest.
 */
#include "downloader/sha1.h"

#include <openssl/evp.h>

#include <memory>

namespace downloader {

bool ComputeSha1(const void* data, std::size_t size, Sha1Digest* digest) {
  unsigned int length = 0;
  // Succeeds only when EVP reports 1 and has written exactly 20 bytes.
  return EVP_Digest(data, size, digest->data(), &length, EVP_sha1(), nullptr) == 1 &&
         length == digest->size();
}

namespace {

bool HashZeros(std::size_t size, Sha1Digest* digest) {
  static const std::uint8_t kZeros[65536] = {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) return false;
  for (std::size_t done = 0; done < size;) {
    // Feeds the static 64 KiB zero buffer in pieces; 150000 bytes go in as 65536, 65536 and 18928.
    // Size zero feeds nothing and yields the digest of empty input.
    std::size_t piece = size - done < sizeof kZeros ? size - done : sizeof kZeros;
    if (EVP_DigestUpdate(context.get(), kZeros, piece) != 1) return false;
    done += piece;
  }
  unsigned int length = 0;
  return EVP_DigestFinal_ex(context.get(), digest->data(), &length) == 1 &&
         length == digest->size();
}

}  // namespace

bool ZeroBlockSha1(std::size_t size, Sha1Digest* digest) {
  static constexpr std::size_t kBlock = 1048576;
  if (size != kBlock) return HashZeros(size, digest);
  static Sha1Digest block;
  // A function-local static is initialised once even with concurrent callers, so the 1 MiB digest
  // is computed once; a failure stays cached as false.
  static const bool ok = HashZeros(kBlock, &block);
  if (ok) *digest = block;
  return ok;
}

std::string DigestHex(const std::uint8_t* digest, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace downloader
