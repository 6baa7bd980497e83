/*
 * Reads two things from a PE executable by walking its headers through a bounds-checked reader.
 * The first is the fixed file version from the RT_VERSION resource, formatted as four dotted
 * numbers. The second is the certificate table's range from the security directory. ReadHeaders
 * locates the optional header, the data directories and the section table. Resource addresses are
 * virtual and are mapped to file offsets through the sections, while the security entry is used as
 * it stands. Any short read, wrong signature or out-of-range field gives nullopt.
 */
#include "operations/pe_file.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/little_endian.h"

namespace launchweave::operations {
namespace {

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr int kResourceDirectory = 2;
constexpr int kSecurityDirectory = 4;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kMaxResourceBytes = 16 * 1024 * 1024;  // far above any version resource

// Bounds-checked little-endian reads from a file opened once.
class Reader {
 public:
  // The size is taken once at open, and every later read is checked against it, so a truncated
  // file fails the read instead of returning partial data.
  explicit Reader(const std::string& path) : in_(path, std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      size_ = static_cast<uint64_t>(in_.tellg());
    }
  }
  bool ok() const { return static_cast<bool>(in_); }
  uint64_t size() const { return size_; }

  bool Bytes(uint64_t offset, size_t count, void* out) {
    // Testing offset > size_ first keeps size_ - offset from wrapping, and comparing count with
    // that difference avoids overflowing offset + count.
    if (offset > size_ || count > size_ - offset) return false;
    // Clears the eof or fail state left by an earlier short read, so the seek can work again.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<size_t>(in_.gcount()) == count;
  }
  std::optional<uint16_t> U16(uint64_t offset) {
    uint8_t b[2];
    if (!Bytes(offset, 2, b)) return std::nullopt;
    return platform::ReadLittleEndian<uint16_t>(b);
  }
  std::optional<uint32_t> U32(uint64_t offset) {
    uint8_t b[4];
    if (!Bytes(offset, 4, b)) return std::nullopt;
    return platform::ReadLittleEndian<uint32_t>(b);
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

struct Section {
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_size;
  uint32_t raw_offset;
};

struct PeHeaders {
  uint64_t optional_header = 0;
  uint32_t directory_count = 0;
  uint64_t directories = 0;  // file offset of data directory 0
  std::vector<Section> sections;
};

// The standard PE layout is read: e_lfanew at 0x3C, then the 4-byte signature, then the 20-byte
// COFF header with the section count at +2 and the optional-header size at +16.
std::optional<PeHeaders> ReadHeaders(Reader& file) {
  auto mz = file.U16(0);
  auto pe_offset = file.U32(0x3C);
  if (!mz || *mz != 0x5A4D || !pe_offset) return std::nullopt;
  auto signature = file.U32(*pe_offset);
  if (!signature || *signature != 0x00004550) return std::nullopt;  // "PE\0\0"
  uint64_t coff = uint64_t{*pe_offset} + 4;
  auto section_count = file.U16(coff + 2);
  auto optional_size = file.U16(coff + 16);
  if (!section_count || !optional_size) return std::nullopt;
  PeHeaders headers;
  headers.optional_header = coff + 20;
  auto magic = file.U16(headers.optional_header);
  if (!magic) return std::nullopt;
  uint64_t count_field;
  // NumberOfRvaAndSizes sits at 92 in PE32 and at 108 in PE32+, with the 8-byte directory entries
  // right after it.
  if (*magic == kPe32Magic) {
    count_field = 92;
  } else if (*magic == kPe32PlusMagic) {
    count_field = 108;
  } else {
    return std::nullopt;
  }
  auto count = file.U32(headers.optional_header + count_field);
  if (!count) return std::nullopt;
  headers.directories = headers.optional_header + count_field + 4;
  // Only directories that lie inside the declared optional header count.
  uint64_t room = *optional_size > count_field + 4 ? (*optional_size - count_field - 4) / 8 : 0;
  headers.directory_count = static_cast<uint32_t>(std::min<uint64_t>(*count, room));
  // The section table starts at the declared optional-header size. Each 40-byte entry holds
  // VirtualSize at +8, VirtualAddress at +12, SizeOfRawData at +16 and PointerToRawData at +20.
  uint64_t table = headers.optional_header + *optional_size;
  for (uint16_t i = 0; i < *section_count; ++i) {
    uint64_t at = table + uint64_t{i} * 40;
    auto vsize = file.U32(at + 8), vaddr = file.U32(at + 12), rsize = file.U32(at + 16),
         roff = file.U32(at + 20);
    if (!vsize || !vaddr || !rsize || !roff) return std::nullopt;
    headers.sections.push_back({*vaddr, *vsize, *rsize, *roff});
  }
  return headers;
}

std::optional<FileRange> Directory(Reader& file, const PeHeaders& headers, int index) {
  // An index beyond the capped count, or an entry with zero address or size, counts as absent.
  if (static_cast<uint32_t>(index) >= headers.directory_count) return std::nullopt;
  auto address = file.U32(headers.directories + uint64_t(index) * 8);
  auto size = file.U32(headers.directories + uint64_t(index) * 8 + 4);
  if (!address || !size || *address == 0 || *size == 0) return std::nullopt;
  // The address is returned unmapped; the caller decides whether it is a virtual address or a file
  // offset.
  return FileRange{*address, *size};
}

// File offset of a relative virtual address, through the section that holds it.
std::optional<uint64_t> RvaToOffset(const PeHeaders& headers, uint32_t rva) {
  for (const Section& s : headers.sections) {
    // The larger of the two sizes bounds the match, so an address in a section's zero-filled tail
    // is found here and rejected instead of being looked for in later sections.
    uint32_t extent = std::max(s.virtual_size, s.raw_size);
    if (rva >= s.virtual_address && rva - s.virtual_address < extent) {
      uint32_t delta = rva - s.virtual_address;
      if (delta >= s.raw_size) return std::nullopt;  // not backed by file data
      return uint64_t{s.raw_offset} + delta;
    }
  }
  return std::nullopt;
}

// The entry of a resource directory with the given id, or the first entry when id is empty.
// Returns the entry's OffsetToData field.
std::optional<uint32_t> ResourceEntry(Reader& file, uint64_t directory,
                                      std::optional<uint32_t> id) {
  // The named-entry count is at +12 and the id-entry count at +14, followed by 8-byte entries from
  // +16, named ones first.
  auto named = file.U16(directory + 12);
  auto ids = file.U16(directory + 14);
  if (!named || !ids) return std::nullopt;
  uint32_t total = uint32_t{*named} + *ids;
  for (uint32_t i = 0; i < total; ++i) {
    uint64_t entry = directory + 16 + uint64_t{i} * 8;
    auto name = file.U32(entry);
    auto data = file.U32(entry + 4);
    if (!name || !data) return std::nullopt;
    // With an id, named entries (high bit set) never match; without one, the first entry of either
    // kind is taken.
    if (!id || (!(*name & 0x80000000U) && *name == *id)) return *data;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadPeFileVersion(const std::string& path) {
  Reader file(path);
  if (!file.ok()) return std::nullopt;
  auto headers = ReadHeaders(file);
  if (!headers) return std::nullopt;
  auto resources = Directory(file, *headers, kResourceDirectory);
  if (!resources) return std::nullopt;
  auto root = RvaToOffset(*headers, static_cast<uint32_t>(resources->offset));
  if (!root) return std::nullopt;

  // Type RT_VERSION, then the first name, then the first language; the last level is data.
  uint64_t directory = *root;
  // Level 0 looks for type 16; levels 1 and 2 take the first entry.
  std::optional<uint32_t> wanted = kRtVersion;
  for (int level = 0; level < 3; ++level) {
    auto entry = ResourceEntry(file, directory, wanted);
    if (!entry) return std::nullopt;
    bool is_directory = (*entry & 0x80000000U) != 0;
    // Levels 0 and 1 must lead to subdirectories (high bit set) and level 2 to a data entry; any
    // other shape is refused.
    if (is_directory != (level < 2)) return std::nullopt;
    // Offsets within the resource tree are relative to its root, so the low 31 bits are added to
    // the root offset.
    directory = *root + (*entry & 0x7FFFFFFFU);
    wanted.reset();
  }
  // The data entry holds an address and a size; the address is mapped through the sections again.
  auto data_rva = file.U32(directory);
  auto data_size = file.U32(directory + 4);
  if (!data_rva || !data_size || *data_size > kMaxResourceBytes) return std::nullopt;
  auto data_offset = RvaToOffset(*headers, *data_rva);
  if (!data_offset) return std::nullopt;
  std::vector<uint8_t> block(*data_size);
  if (!file.Bytes(*data_offset, block.size(), block.data())) return std::nullopt;

  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding to 32 bits, then
  // VS_FIXEDFILEINFO.
  static const char kKey[] = "VS_VERSION_INFO";
  constexpr size_t kKeyChars = sizeof(kKey);  // with the terminator
  // kKeyChars is 16, so the header takes 6 + 32 = 38 bytes, rounded up to 40, where
  // VS_FIXEDFILEINFO starts.
  constexpr size_t kFixedOffset = (6 + kKeyChars * 2 + 3) & ~size_t{3};
  constexpr size_t kFixedSize = 52;
  if (block.size() < kFixedOffset + kFixedSize) return std::nullopt;
  auto u16 = [&](size_t at) { return platform::ReadLittleEndian<uint16_t>(&block[at]); };
  auto u32 = [&](size_t at) { return platform::ReadLittleEndian<uint32_t>(&block[at]); };
  // wValueLength must cover the whole 52-byte fixed structure.
  if (u16(2) < kFixedSize) return std::nullopt;
  for (size_t i = 0; i < kKeyChars; ++i) {
    // The key is UTF-16, and each unit is compared with the ASCII byte, including the terminating
    // zero.
    if (u16(6 + i * 2) != static_cast<uint8_t>(kKey[i])) return std::nullopt;
  }
  if (u32(kFixedOffset) != kFixedInfoSignature) return std::nullopt;
  uint32_t ms = u32(kFixedOffset + 8);
  uint32_t ls = u32(kFixedOffset + 12);
  // Four numbers of at most five digits plus three dots fit easily in 48 bytes.
  char text[48];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", static_cast<int>(ms >> 16),
                static_cast<int>(ms & 0xFFFF), static_cast<int>(ls >> 16),
                static_cast<int>(ls & 0xFFFF));
  return std::string(text);
}

std::optional<FileRange> ReadPeCertificateTable(const std::string& path) {
  Reader file(path);
  if (!file.ok()) return std::nullopt;
  auto headers = ReadHeaders(file);
  if (!headers) return std::nullopt;
  // The security directory holds a file offset, not an address.
  return Directory(file, *headers, kSecurityDirectory);
}

}  // namespace launchweave::operations
