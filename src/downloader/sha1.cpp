#include "downloader/sha1.h"

#include <openssl/evp.h>

namespace downloader {

bool ComputeSha1(const void* data, std::size_t size, Sha1Digest* digest) {
  unsigned int length = 0;
  return EVP_Digest(data, size, digest->data(), &length, EVP_sha1(), nullptr) == 1 &&
         length == digest->size();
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
