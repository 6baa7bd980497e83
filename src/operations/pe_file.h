// The PE file format, read byte by byte from a file (no loader involved): the file version of
// the version resource and the location of the certificate table. Any malformed or truncated
// file gives nullopt; nothing reads outside the file.
//
// Thread safety: plain functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace launchweave::operations {

// The fixed file information's file version as "%d.%d.%d.%d" (high and low word of the most
// significant part, then of the least significant part), from the first RT_VERSION resource.
std::optional<std::string> ReadPeFileVersion(const std::string& path);

struct FileRange {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The security data directory (entry 4): the certificate table's file offset and size. nullopt
// when the file is not PE or either field is 0.
std::optional<FileRange> ReadPeCertificateTable(const std::string& path);

}  // namespace launchweave::operations
