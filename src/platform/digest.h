// Message digests (OpenSSL EVP) as lower-case hexadecimal text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace launchweave::platform {

std::string Sha256Hex(std::string_view data);
std::string Md5Hex(std::string_view data);

struct FileDigest {
  std::string sha256;  // lower-case hexadecimal
  uint64_t length = 0;
};

// The SHA-256 and length of everything read from fd, from its current offset to its end (1 MiB
// at a time); nullopt when a read fails.
std::optional<FileDigest> Sha256OfFile(int fd);

// SHA-256 of data that arrives in parts (a file read block by block).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Add(const void* data, size_t size);
  // The digest as lower-case hexadecimal text ("" when the digest failed); ends the stream.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace launchweave::platform
