/*
 * Writes and reads a property set with one section, all in little-endian byte order. EncodeSummary
 * lays out a 48-byte header whose section offset is always 48. The section follows: its size, its
 * count, one pid and offset pair per property, then the values, each padded to four bytes.
 * DecodeSummary reads only the section the header points to and keeps the four value types it
 * knows.
 */
#include "msi/summary_stream.h"

#include <vector>

namespace launchweave::msi {
namespace {

// FMTID_SummaryInformation {F29F85E0-4FF9-1068-AB91-08002B27B3D9} as stored.
constexpr unsigned char kFormatId[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                         0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr uint16_t kVtI2 = 2;
constexpr uint16_t kVtI4 = 3;
constexpr uint16_t kVtLpstr = 30;
constexpr uint16_t kVtFiletime = 64;

void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Pad(std::string* out) {
  while (out->size() % 4 != 0) out->push_back('\0');
}

uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}
uint16_t Get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

std::string EncodeSummary(const SummaryProperties& properties) {
  std::string values;
  std::vector<std::pair<uint32_t, uint32_t>> offsets;
  // Value offsets count from the section start, past its 8-byte size and count and the pair table:
  // with 6 properties the first value sits at 8 + 48 = 56.
  size_t table = 8 + 8 * properties.size();
  for (const auto& [pid, value] : properties) {
    offsets.push_back({pid, static_cast<uint32_t>(table + values.size())});
    if (const auto* i2 = std::get_if<int16_t>(&value)) {
      // The type is written as a 32-bit field; an I2's two bytes are then padded to four by Pad
      // below.
      Put32(&values, kVtI2);
      Put16(&values, static_cast<uint16_t>(*i2));
    } else if (const auto* i4 = std::get_if<int32_t>(&value)) {
      Put32(&values, kVtI4);
      Put32(&values, static_cast<uint32_t>(*i4));
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      Put32(&values, kVtLpstr);
      // The length counts the terminating zero: "x64;1033" is written with length 9, so 4 + 4 + 9
      // = 17 bytes, padded to 20.
      Put32(&values, static_cast<uint32_t>(text->size() + 1));
      values += *text;
      values.push_back('\0');
    } else {
      const auto& time = std::get<FileTime>(value);
      Put32(&values, kVtFiletime);
      Put32(&values, static_cast<uint32_t>(time.value & 0xFFFFFFFF));
      Put32(&values, static_cast<uint32_t>(time.value >> 32));
    }
    Pad(&values);
  }
  std::string section;
  Put32(&section, static_cast<uint32_t>(table + values.size()));
  Put32(&section, static_cast<uint32_t>(properties.size()));
  for (const auto& [pid, offset] : offsets) {
    Put32(&section, pid);
    Put32(&section, offset);
  }
  section += values;

  std::string out;
  Put16(&out, 0xFFFE);
  Put16(&out, 0);
  Put32(&out, 0x00020006);  // the system that wrote it: Windows, as readers expect
  out.append(16, '\0');
  Put32(&out, 1);
  out.append(reinterpret_cast<const char*>(kFormatId), sizeof kFormatId);
  Put32(&out, 48);
  return out + section;
}

std::optional<SummaryProperties> DecodeSummary(const std::string& b) {
  // Checks the byte-order mark, that at least one section is declared and that the 48 header bytes
  // are there; the section offset is then read from the header, not assumed.
  if (b.size() < 48 || Get16(b, 0) != 0xFFFE || Get32(b, 24) < 1) return std::nullopt;
  size_t section = Get32(b, 44);
  if (section + 8 > b.size()) return std::nullopt;
  uint32_t count = Get32(b, section + 4);
  // At most 1024 properties, and the whole pid and offset table must lie inside the bytes.
  if (count > 1024 || section + 8 + 8ull * count > b.size()) return std::nullopt;
  SummaryProperties properties;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t pid = Get32(b, section + 8 + 8 * i);
    size_t at = section + Get32(b, section + 12 + 8 * i);
    if (at + 8 > b.size()) return std::nullopt;
    // Only the low 16 bits of the type field are read; a type not handled below leaves that
    // property out and decoding goes on.
    uint16_t type = Get16(b, at);
    if (type == kVtI2) {
      properties[pid] = static_cast<int16_t>(Get16(b, at + 4));
    } else if (type == kVtI4) {
      properties[pid] = static_cast<int32_t>(Get32(b, at + 4));
    } else if (type == kVtLpstr) {
      uint32_t size = Get32(b, at + 4);
      if (at + 8 + size > b.size()) return std::nullopt;
      // Trailing zeros are dropped after the copy, so a text encoded with its terminator decodes
      // to the same string.
      std::string text = b.substr(at + 8, size);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      properties[pid] = text;
    } else if (type == kVtFiletime) {
      if (at + 12 > b.size()) return std::nullopt;
      properties[pid] = FileTime{Get32(b, at + 4) | static_cast<uint64_t>(Get32(b, at + 8)) << 32};
    }
  }
  return properties;
}

}  // namespace launchweave::msi
