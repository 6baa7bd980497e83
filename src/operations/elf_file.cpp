/*
 * Reads the four-part version from a custom ELF note. ElfReader wraps one stream: every read is
 * checked against the file size, and integers are decoded in the byte order taken from e_ident.
 * ReadElfFileVersion checks the identification, reads header fields at offsets for either class,
 * and collects note areas from SHT_NOTE sections. Only when no section gives one does it use
 * PT_NOTE program headers. FindVersionNote then walks each area, in header order, until a note
 * with the expected owner and type is found.
 */
#include "operations/elf_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace launchweave::operations {
namespace {

constexpr uint32_t kShtNote = 7;
constexpr uint32_t kPtNote = 4;
// Caps the buffer that FindVersionNote allocates from a header's size field.
constexpr uint64_t kMaxNoteBytes = 1024 * 1024;  // far above any note area
// Bounds the section loop when the count comes from an entry's 64-bit size field.
constexpr uint32_t kMaxHeaders = 65535;

// Bounds-checked reads in the file's byte order.
class ElfReader {
 public:
  explicit ElfReader(const std::string& path) : in_(path, std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      size_ = static_cast<uint64_t>(in_.tellg());
    }
  }
  // An empty file counts as not ok.
  bool ok() const { return static_cast<bool>(in_) && size_ > 0; }
  void set_big_endian(bool big) { big_endian_ = big; }

  // Compares count with size_ - offset instead of offset + count with size_, so the sum cannot
  // wrap. It clears the stream first so an earlier short read does not block the seek, and
  // succeeds only when every byte arrived.
  bool Bytes(uint64_t offset, uint64_t count, void* out) {
    if (offset > size_ || count > size_ - offset) return false;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<uint64_t>(in_.gcount()) == count;
  }
  // bytes must be at most 8, the size of the local buffer.
  std::optional<uint64_t> Uint(uint64_t offset, int bytes) {
    uint8_t b[8];
    if (!Bytes(offset, static_cast<uint64_t>(bytes), b)) return std::nullopt;
    return Decode(b, bytes);
  }
  // Example: bytes 01 02 decode as 0x0201 little-endian and 0x0102 big-endian.
  uint64_t Decode(const uint8_t* b, int bytes) const {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const int shift = big_endian_ ? (bytes - 1 - i) * 8 : i * 8;
      value |= static_cast<uint64_t>(b[i]) << shift;
    }
    return value;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
  // Little-endian until ReadElfFileVersion sets the order from e_ident.
  bool big_endian_ = false;
};

// File offset, byte size and alignment of one note area, as given by its section or program
// header.
struct NoteArea {
  uint64_t offset;
  uint64_t size;
  uint64_t align;
};

// Walks the notes of one area and returns the version note's text.
std::optional<std::string> FindVersionNote(ElfReader& file, const NoteArea& area) {
  // Fewer than 12 bytes cannot hold the namesz, descsz and type words of one note.
  if (area.size < 12 || area.size > kMaxNoteBytes) return std::nullopt;
  std::vector<uint8_t> data(area.size);
  if (!file.Bytes(area.offset, area.size, data.data())) return std::nullopt;
  // Any alignment other than 8, including 0, is taken as 4.
  const uint64_t align = area.align == 8 ? 8 : 4;
  // Rounds up to the alignment: at 4, a name size of 12 stays 12 and 5 becomes 8.
  auto padded = [align](uint64_t n) { return (n + align - 1) & ~(align - 1); };
  uint64_t at = 0;
  while (at + 12 <= data.size()) {
    const uint64_t name_size = file.Decode(&data[at], 4);
    const uint64_t desc_size = file.Decode(&data[at + 4], 4);
    const uint64_t type = file.Decode(&data[at + 8], 4);
    const uint64_t name_at = at + 12;
    // The loop keeps at + 12 within the buffer, so data.size() - name_at cannot wrap.
    if (name_size > data.size() - name_at) return std::nullopt;
    const uint64_t desc_at = name_at + padded(name_size);
    if (desc_at > data.size() || desc_size > data.size() - desc_at) return std::nullopt;
    // The name "launchweave" with its zero, 12 bytes, so a shorter owner name such as "launchweav"
    // never matches.
    const size_t wanted = sizeof(kElfVersionNoteName);  // with its terminator
    if (type == kElfVersionNoteType && name_size == wanted &&
        std::memcmp(&data[name_at], kElfVersionNoteName, wanted) == 0 && desc_size >= 8) {
      const uint64_t parts[4] = {file.Decode(&data[desc_at], 2), file.Decode(&data[desc_at + 2], 2),
                                 file.Decode(&data[desc_at + 4], 2),
                                 file.Decode(&data[desc_at + 6], 2)};
      // Each part is at most 65535, so the longest text, 23 characters, fits.
      char text[32];
      std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(parts[0]),
                    static_cast<int>(parts[1]), static_cast<int>(parts[2]),
                    static_cast<int>(parts[3]));
      return std::string(text);
    }
    // desc_at + desc_size is within the buffer, so the next note starts at most one padding step
    // past the end, and the loop condition then stops.
    at = desc_at + padded(desc_size);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadElfFileVersion(const std::string& path) {
  ElfReader file(path);
  if (!file.ok()) return std::nullopt;
  uint8_t ident[16];
  if (!file.Bytes(0, sizeof ident, ident) || std::memcmp(ident,
                                                         "\x7f"
                                                         "ELF",
                                                         4) != 0) {
    return std::nullopt;
  }
  // EI_CLASS is 1 for 32-bit and 2 for 64-bit files; EI_DATA is 1 for little-endian and 2 for
  // big-endian. Any other value gives nullopt.
  const bool is64 = ident[4] == 2;
  if (ident[4] != 1 && ident[4] != 2) return std::nullopt;
  if (ident[5] != 1 && ident[5] != 2) return std::nullopt;
  file.set_big_endian(ident[5] == 2);
  const int word = is64 ? 8 : 4;

  // Header field offsets differ by class because e_entry, e_phoff and e_shoff take 8 bytes in a
  // 64-bit header and 4 in a 32-bit one.
  auto phoff = file.Uint(is64 ? 0x20 : 0x1C, word);
  auto shoff = file.Uint(is64 ? 0x28 : 0x20, word);
  auto phentsize = file.Uint(is64 ? 0x36 : 0x2A, 2);
  auto phnum = file.Uint(is64 ? 0x38 : 0x2C, 2);
  auto shentsize = file.Uint(is64 ? 0x3A : 0x2E, 2);
  auto shnum = file.Uint(is64 ? 0x3C : 0x30, 2);
  if (!phoff || !shoff || !phentsize || !phnum || !shentsize || !shnum) return std::nullopt;

  std::vector<NoteArea> areas;
  const uint64_t section_entry = is64 ? 64 : 40;
  // The section table is used only if present and its entries are at least the standard size for
  // the class; larger entries are stepped over by shentsize.
  if (*shoff != 0 && *shentsize >= section_entry) {
    uint64_t count = *shnum;
    if (count == 0) {
      // More than 0xff00 sections: the count is in the first entry's size field.
      count = file.Uint(*shoff + (is64 ? 0x20 : 0x14), word).value_or(0);
    }
    count = std::min<uint64_t>(count, kMaxHeaders);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t at = *shoff + i * *shentsize;
      auto type = file.Uint(at + 4, 4);
      auto offset = file.Uint(at + (is64 ? 0x18 : 0x10), word);
      auto size = file.Uint(at + (is64 ? 0x20 : 0x14), word);
      auto align = file.Uint(at + (is64 ? 0x30 : 0x20), word);
      // The first header that runs past the file stops the walk; areas already found are kept.
      if (!type || !offset || !size || !align) break;
      if (*type == kShtNote) areas.push_back({*offset, *size, *align});
    }
  }
  const uint64_t program_entry = is64 ? 56 : 32;
  // Program headers are tried only when no section gave a note area; phnum is a 16-bit field, so
  // at most 65535 entries.
  if (areas.empty() && *phoff != 0 && *phentsize >= program_entry) {
    for (uint64_t i = 0; i < *phnum; ++i) {
      const uint64_t at = *phoff + i * *phentsize;
      auto type = file.Uint(at, 4);
      auto offset = file.Uint(at + (is64 ? 0x08 : 0x04), word);
      auto size = file.Uint(at + (is64 ? 0x20 : 0x10), word);
      auto align = file.Uint(at + (is64 ? 0x30 : 0x1C), word);
      if (!type || !offset || !size || !align) break;
      if (*type == kPtNote) areas.push_back({*offset, *size, *align});
    }
  }
  // The first area holding the version note wins.
  for (const NoteArea& area : areas) {
    if (auto version = FindVersionNote(file, area)) return version;
  }
  return std::nullopt;
}

}  // namespace launchweave::operations
