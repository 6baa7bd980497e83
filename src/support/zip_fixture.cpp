/*
 * Builds ZIP archive bytes by hand: for each entry the local header and data are appended to body
 * and the matching central record to directory, then the end record follows both, so every offset
 * is a position in body and the archive starts at byte 0. Header fields are copied from
 * FixtureEntry as given, which lets tests write lying sizes, wrong CRCs and arbitrary flags,
 * methods and attributes. Entries whose declared size reaches the marker get a zip64 extra field
 * in both headers. NoiseBytes gives poorly compressible data and the file helpers read and write
 * whole files.
 */
#include "support/zip_fixture.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace launchweave::zip::testing {
namespace {

// As a 32-bit size this value means the real one is in the zip64 extra field.
constexpr uint32_t kMarker32 = 0xFFFFFFFF;

// Little-endian, low byte first: 0x0102 is appended as 02 01.
void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  // Negative windowBits (-15) gives raw deflate with no zlib header or trailer, which is what ZIP
  // method 8 stores.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Sized by deflateBound so a single Z_FINISH call can finish; any other result throws below.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  // Trims the bound-sized buffer down to the bytes actually produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

FixtureEntry FileEntry(std::string name, std::string data, bool deflate) {
  FixtureEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.deflate = deflate;
  return e;
}

FixtureEntry FolderEntry(std::string name) {
  FixtureEntry e;
  e.name = std::move(name);
  e.deflate = false;
  // Directory mode 040755 in the high 16 bits plus 0x10, the DOS directory attribute, in the low
  // bits.
  e.external_attributes = (040755u << 16) | 0x10;
  return e;
}

FixtureEntry LinkEntry(std::string name, std::string target) {
  FixtureEntry e;
  e.name = std::move(name);
  e.data = std::move(target);
  e.deflate = false;
  // Symlink type 0120777; the link target is the entry's data and is stored uncompressed.
  e.external_attributes = 0120777u << 16;
  return e;
}

std::string BuildArchive(const std::vector<FixtureEntry>& entries) {
  std::string body;
  std::string directory;
  for (const auto& e : entries) {
    std::string payload = e.deflate ? RawDeflate(e.data) : e.data;
    uint16_t method = e.method_override != 0xFFFF ? e.method_override : (e.deflate ? 8 : 0);
    // The CRC always covers the uncompressed data; corrupt_crc then flips its lowest bit.
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    if (e.corrupt_crc) crc ^= 1;
    uint64_t size = e.declared_size.value_or(e.data.size());
    // Only the uncompressed size selects zip64; the extra field then carries uncompressed before
    // compressed, the order the locator reads them in, and both 32-bit fields carry the marker.
    bool zip64 = size >= kMarker32;
    std::string extra;
    if (zip64) {
      Put16(extra, 0x0001);
      Put16(extra, 16);
      Put64(extra, size);
      Put64(extra, payload.size());
    }
    uint32_t size32 = zip64 ? kMarker32 : static_cast<uint32_t>(size);
    uint32_t compressed32 = zip64 ? kMarker32 : static_cast<uint32_t>(payload.size());
    // The local header offset is always written as 32 bits, never through zip64.
    uint32_t offset = static_cast<uint32_t>(body.size());

    Put32(body, 0x04034b50);
    // Version needed to extract: 45 when zip64 fields are present, 20 otherwise.
    Put16(body, zip64 ? 45 : 20);
    Put16(body, e.flags);
    Put16(body, method);
    Put32(body, 0);  // time and date
    Put32(body, crc);
    Put32(body, compressed32);
    Put32(body, size32);
    Put16(body, static_cast<uint32_t>(e.name.size()));
    Put16(body, static_cast<uint32_t>(extra.size()));
    body += e.name;
    body += extra;
    body += payload;

    Put32(directory, 0x02014b50);
    Put16(directory, e.made_by);
    Put16(directory, zip64 ? 45 : 20);
    Put16(directory, e.flags);
    Put16(directory, method);
    Put32(directory, 0);
    Put32(directory, crc);
    Put32(directory, compressed32);
    Put32(directory, size32);
    Put16(directory, static_cast<uint32_t>(e.name.size()));
    Put16(directory, static_cast<uint32_t>(extra.size()));
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, e.external_attributes);
    Put32(directory, offset);
    directory += e.name;
    directory += extra;
  }
  std::string out = body + directory;
  // End record: disk numbers 0, entry counts, directory size, directory offset equal to body's
  // length, and no comment, 22 bytes in all.
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(directory.size()));
  Put32(out, static_cast<uint32_t>(body.size()));
  Put16(out, 0);
  return out;
}

std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // Multiplying spreads nearby seeds apart and the +1 starts seed 0 from state 1, since xorshift
  // never leaves a zero state; the 13/17/5 shifts are the 32-bit xorshift step.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty string, not an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace launchweave::zip::testing
