// Test-only ZIP writer for fixtures that a regular writer would not produce: any entry name,
// attributes, flags or lying sizes, and helpers to build executables with an appended archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace launchweave::zip::testing {

struct FixtureEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  uint16_t made_by = (3 << 8) | 20;               // Unix, version 2.0
  uint32_t external_attributes = 0100644u << 16;  // regular file, rw-r--r--
  uint16_t flags = 0;
  uint16_t method_override = 0xFFFF;  // stored in the headers instead of 0 or 8
  // Uncompressed size written to the headers instead of data.size(); zip64 fields from 4 GiB.
  std::optional<uint64_t> declared_size;
  bool corrupt_crc = false;
};

FixtureEntry FileEntry(std::string name, std::string data, bool deflate = true);
FixtureEntry FolderEntry(std::string name);
FixtureEntry LinkEntry(std::string name, std::string target);

// The bytes of a ZIP archive holding the entries in order.
std::string BuildArchive(const std::vector<FixtureEntry>& entries);

// Deterministic pseudo-random bytes (poorly compressible).
std::string NoiseBytes(size_t size, uint32_t seed);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace launchweave::zip::testing
