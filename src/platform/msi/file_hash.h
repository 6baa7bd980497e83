// The MsiFileHash form of a file's MD5: the 16 bytes as four little-endian 32-bit parts.
// Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace launchweave::platform::msi {

// nullopt when the file cannot be read.
std::optional<std::array<uint32_t, 4>> FileHashParts(const std::filesystem::path& path);

}  // namespace launchweave::platform::msi
