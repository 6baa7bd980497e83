// Finds a ZIP archive inside a larger file: an executable with the archive appended (and perhaps
// the publisher's certificate table after it), or a plain ZIP file. No executable header is parsed;
// the archive is found from its end record, searched for backwards from the end of the file, and
// every stored offset is taken relative to the archive's first byte.
//
// The whole central directory is checked here, before anything is extracted, so that an archive
// with sizes or offsets outside the file, or with features the extractor does not support,
// fails as a whole.
//
// Pure function of the file's bytes; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace launchweave::zip {

// The end record is searched for in the last kEndSearchWindow bytes of the file: the largest end
// record (22 bytes and a 65,535-byte comment). Data after the archive must fit in that window.
inline constexpr uint64_t kEndRecordSize = 22;
inline constexpr uint64_t kEndSearchWindow = 65535 + kEndRecordSize;
inline constexpr uint64_t kCentralEntrySize = 46;
inline constexpr uint64_t kLocalHeaderSize = 30;

// Sizes and offset of one entry as its central-directory record gives them, with the 64-bit values
// of its zip64 extra field where the 32-bit fields carry the marker.
struct EntryExtent {
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint64_t local_header = 0;  // relative to the archive's first byte
  bool zip64 = false;         // some value came from the zip64 extra field
};

struct ArchiveLocation {
  uint64_t base = 0;               // file offset of the archive's first byte
  uint64_t central_directory = 0;  // file offset of the central directory
  uint64_t central_directory_size = 0;
  uint64_t end_record = 0;  // file offset of the end record
  uint32_t entry_count = 0;
  std::vector<EntryExtent> entries;  // in central-directory order
};

// Reads the file behind fd with positioned reads (the file offset is not used). On failure
// returns nullopt and, when why is given, a short reason for the log.
std::optional<ArchiveLocation> LocateArchive(int fd, std::string* why = nullptr);

}  // namespace launchweave::zip
