// SHA-1 of one block (OpenSSL EVP), the digest the ".meta" files carry per 1 MiB block.
// Thread safety: pure function, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace downloader {

using Sha1Digest = std::array<std::uint8_t, 20>;

// False when the hash cannot be computed (OpenSSL failure).
bool ComputeSha1(const void* data, std::size_t size, Sha1Digest* digest);

// SHA-1 of size zero bytes: what a block that lies in a hole of a sparse file hashes to. The
// digest of a whole 1 MiB block is computed once per process.
bool ZeroBlockSha1(std::size_t size, Sha1Digest* digest);

// Lower-case hexadecimal, for log lines.
std::string DigestHex(const std::uint8_t* digest, std::size_t size = 20);

}  // namespace downloader
