/*
 * Locates an archive by scanning backwards for the end record within the last kEndSearchWindow
 * bytes, then checks its disk numbers, entry counts, directory size and offset. The central
 * directory is taken to end where the end record starts; comparing that position with the stored
 * directory offset yields base, the archive's first byte in the file. Each central record is then
 * walked in order, checking signature, bounds, flags and method, replacing marker values from the
 * zip64 extra field, and requiring the entry's data to lie before the directory. The first failure
 * returns nullopt with a short reason; every read goes through ReadAt.
 */
#include "support/zip_locator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/little_endian.h"

namespace launchweave::zip {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr size_t kSearchBlock = 4096;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;
// Encrypted, patched data and strong encryption: nothing the extractor can read.
constexpr uint16_t kUnsupportedFlags = 0x0001 | 0x0020 | 0x0040;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

uint16_t Le16(const uint8_t* p) { return platform::ReadLittleEndian<uint16_t>(p); }
uint32_t Le32(const uint8_t* p) { return platform::ReadLittleEndian<uint32_t>(p); }
uint64_t Le64(const uint8_t* p) { return platform::ReadLittleEndian<uint64_t>(p); }

// Short reads are continued and EINTR retried; end of file (n == 0) before size bytes fails, so
// the caller never gets a partly filled buffer.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Returns nullopt_t so a function with any optional result can end with `return Fail(...)`.
std::nullopt_t Fail(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

// Backwards search in blocks that overlap by 3 bytes, so a signature across a block boundary is
// seen; the occurrence nearest the end of the file wins.
std::optional<uint64_t> FindEndRecord(int fd, uint64_t file_size) {
  // Example: a 100-byte file gives lowest 0, highest 78 and block_end 82; one 82-byte read tests
  // positions 79 down to 0, each 4-byte read staying inside the block. Later blocks end 3 bytes
  // past the previous start, so every position is tested exactly once.
  if (file_size < kEndRecordSize) return std::nullopt;
  const uint64_t lowest = file_size > kEndSearchWindow ? file_size - kEndSearchWindow : 0;
  const uint64_t highest = file_size - kEndRecordSize;  // a whole record must fit after it
  uint8_t block[kSearchBlock];
  uint64_t block_end = highest + 4;
  while (block_end > lowest) {
    uint64_t start = block_end - lowest > kSearchBlock ? block_end - kSearchBlock : lowest;
    size_t n = static_cast<size_t>(block_end - start);
    if (!ReadAt(fd, start, block, n)) return std::nullopt;
    for (size_t i = n >= 4 ? n - 3 : 0; i-- > 0;) {
      if (Le32(block + i) == kEndSignature) return start + i;
    }
    if (start == lowest) break;
    block_end = start + 3;
  }
  return std::nullopt;
}

// Walks id/length pairs until the 0x0001 field; values appear there only for the fields whose
// 32-bit copy was the marker, in the order uncompressed, compressed, offset, so if only the
// compressed size is needed it takes the first 8 bytes. Returns false when a length overruns the
// buffer, when the field is too short for what is needed, or when no such field exists.
bool ReadZip64Extra(const uint8_t* extra, size_t size, EntryExtent* extent, bool need_uncompressed,
                    bool need_compressed, bool need_offset) {
  size_t at = 0;
  while (size - at >= 4) {
    uint16_t id = Le16(extra + at);
    uint16_t length = Le16(extra + at + 2);
    if (size - at - 4 < length) return false;
    if (id == kZip64ExtraId) {
      const uint8_t* field = extra + at + 4;
      size_t left = length;
      for (auto [needed, target] : {std::pair{need_uncompressed, &extent->uncompressed},
                                    std::pair{need_compressed, &extent->compressed},
                                    std::pair{need_offset, &extent->local_header}}) {
        if (!needed) continue;
        if (left < 8) return false;
        *target = Le64(field);
        field += 8;
        left -= 8;
      }
      return true;
    }
    at += 4 + static_cast<size_t>(length);
  }
  return false;
}

}  // namespace

std::optional<ArchiveLocation> LocateArchive(int fd, std::string* why) {
  struct stat st {};
  // A negative st_size is refused before it is cast to unsigned.
  if (fstat(fd, &st) != 0 || st.st_size < 0) return Fail(why, "cannot size the file");
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);

  auto end_record = FindEndRecord(fd, file_size);
  if (!end_record) return Fail(why, "no end record in the search window");

  uint8_t record[kEndRecordSize];
  if (!ReadAt(fd, *end_record, record, sizeof record) || Le32(record) != kEndSignature) {
    return Fail(why, "end record unreadable");
  }
  const uint16_t disk = Le16(record + 4);
  const uint16_t directory_disk = Le16(record + 6);
  const uint16_t entries_on_disk = Le16(record + 8);
  const uint16_t entries = Le16(record + 10);
  const uint32_t directory_size = Le32(record + 12);
  const uint32_t directory_offset = Le32(record + 16);

  // Only 0/0 and 1/1 pass: disk 0 with directory disk 1 fails because the OR is non-zero and disk
  // is not 1.
  if ((disk | directory_disk) != 0 && (disk != 1 || directory_disk != 1)) {
    return Fail(why, "archive spans several disks");
  }
  if (entries_on_disk != entries) return Fail(why, "entry counts differ");
  // The stored directory offset is not trusted for position; it only serves below to derive base.
  // Example: 4,099 bytes in front shift the directory to 4,099 plus its stored offset, giving base
  // 4,099.
  if (directory_size > *end_record) {
    return Fail(why, "central directory starts before the file");
  }
  ArchiveLocation location;
  location.end_record = *end_record;
  location.central_directory_size = directory_size;
  location.central_directory = *end_record - directory_size;
  if (directory_offset > location.central_directory) {
    return Fail(why, "archive starts before the file");
  }
  location.base = location.central_directory - directory_offset;
  location.entry_count = entries;
  location.entries.reserve(entries);
  // Every central record is at least 46 bytes, so three claimed entries need 138 bytes; the check
  // runs before any record is read.
  if (directory_size < kCentralEntrySize * entries) {
    return Fail(why, "central directory too small for its entries");
  }

  uint64_t at = location.central_directory;
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t header[kCentralEntrySize];
    // at never passes end_record, because each step below first checks the record fits, so the
    // subtraction cannot wrap.
    if (location.end_record - at < kCentralEntrySize || !ReadAt(fd, at, header, sizeof header)) {
      return Fail(why, "central directory truncated");
    }
    if (Le32(header) != kCentralSignature) {
      return Fail(why, "central directory entry without signature");
    }
    const uint16_t flags = Le16(header + 8);
    const uint16_t method = Le16(header + 10);
    const uint16_t name_size = Le16(header + 28);
    const uint16_t extra_size = Le16(header + 30);
    const uint16_t comment_size = Le16(header + 32);
    // Field offsets in the fixed record: flags 8, method 10, compressed size 20, uncompressed 24,
    // name, extra and comment lengths 28, 30 and 32, local header offset 42.
    const uint64_t entry_size = kCentralEntrySize + name_size + extra_size + comment_size;
    if (location.end_record - at < entry_size) {
      return Fail(why, "central directory entry overruns the directory");
    }
    if ((flags & kUnsupportedFlags) != 0 || (method != kStored && method != kDeflated)) {
      return Fail(why, "entry needs an unsupported feature");
    }
    EntryExtent extent{Le32(header + 20), Le32(header + 24), Le32(header + 42), false};
    bool need_uncompressed = extent.uncompressed == kZip64Marker;
    bool need_compressed = extent.compressed == kZip64Marker;
    bool need_offset = extent.local_header == kZip64Marker;
    if (need_uncompressed || need_compressed || need_offset) {
      // The extra field follows the name and is read only when some field carries the marker.
      std::vector<uint8_t> extra(extra_size);
      if (!ReadAt(fd, at + kCentralEntrySize + name_size, extra.data(), extra.size()) ||
          !ReadZip64Extra(extra.data(), extra.size(), &extent, need_uncompressed, need_compressed,
                          need_offset)) {
        return Fail(why, "zip64 sizes missing");
      }
      extent.zip64 = true;
    }
    // Entry data lies between the archive's start and its central directory.
    if (extent.local_header > directory_offset ||
        directory_offset - extent.local_header < kLocalHeaderSize ||
        directory_offset - extent.local_header - kLocalHeaderSize < extent.compressed) {
      return Fail(why, "entry data outside the archive");
    }
    location.entries.push_back(extent);
    // Advances past the name, extra field and comment, which vary per record.
    at += entry_size;
  }
  return location;
}

}  // namespace launchweave::zip
