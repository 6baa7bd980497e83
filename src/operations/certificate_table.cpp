/*
 * Finds the certificate table of a PE or ELF program file and reads the UTF-8 text stored after
 * the table's first certificate. It also appends such a table, with its locating footer, to an ELF
 * file. KindOf looks at the first bytes to pick a format. For ELF, FooterOf checks the trailing
 * 24-byte footer: magic, version, and that the table ends exactly where the footer begins.
 * ReadEmbeddedText reads the text with a fresh stream, starting past the first certificate's
 * dwLength. AppendCertificateTable builds table and footer in memory and appends them in one
 * write, cutting the file back to its old size if the write fails.
 */
#include "operations/certificate_table.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/little_endian.h"
#include "platform/text.h"

namespace launchweave::operations {
namespace {

constexpr uint16_t kWinCertRevision = 0x0200;
constexpr uint16_t kWinCertTypePkcsSignedData = 0x0002;
// dwLength (4 bytes), wRevision (2) and wCertificateType (2) come before the certificate bytes, so
// 8 bytes in all.
constexpr size_t kWinCertHeaderSize = 8;

enum class FileKind { kOther, kPe, kElf };

// A file shorter than four bytes is kOther. A short read leaves failbit set, so later readers of
// the same stream call clear() before they seek.
FileKind KindOf(std::ifstream& in) {
  char magic[4] = {};
  in.seekg(0);
  if (!in.read(magic, 4)) return FileKind::kOther;
  if (magic[0] == 'M' && magic[1] == 'Z') return FileKind::kPe;
  if (std::memcmp(magic,
                  "\x7f"
                  "ELF",
                  4) == 0)
    return FileKind::kElf;
  return FileKind::kOther;
}

uint64_t LoadLe(const uint8_t* bytes, int count) {
  return platform::ReadLittleEndian(bytes, static_cast<size_t>(count));
}

// Appends the low count bytes of value, least significant first; higher bytes are dropped, so
// 0x100000008 with count 4 stores 08 00 00 00.
void StoreLe(std::vector<uint8_t>* out, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Example: in a 1000-byte file the footer starts at 976, so a stored offset of 900 needs a stored
// size of exactly 76; 80 or 0 gives nullopt.
std::optional<FileRange> FooterOf(std::ifstream& in, uint64_t file_size) {
  if (file_size < kCertificateFooterSize) return std::nullopt;
  uint8_t footer[kCertificateFooterSize];
  // KindOf or SizeOf may have left the stream failed, and seekg does nothing on a failed stream.
  in.clear();
  in.seekg(static_cast<std::streamoff>(file_size - kCertificateFooterSize));
  if (!in.read(reinterpret_cast<char*>(footer), sizeof(footer))) return std::nullopt;
  if (std::memcmp(footer + 16, kCertificateFooterMagic, 8) != 0) return std::nullopt;
  if (LoadLe(footer + 12, 4) != kCertificateFooterVersion) return std::nullopt;
  FileRange table{LoadLe(footer, 8), LoadLe(footer + 8, 4)};
  uint64_t table_end = file_size - kCertificateFooterSize;
  // The offset is checked before table_end - table.offset is taken, so the subtraction cannot
  // wrap.
  if (table.size == 0 || table.offset > table_end || table.size != table_end - table.offset) {
    return std::nullopt;
  }
  return table;
}

// A failed tellg gives -1, which becomes 0; FooterOf then rejects the file as shorter than a
// footer. Leaves the read position at the end.
uint64_t SizeOf(std::ifstream& in) {
  in.clear();
  in.seekg(0, std::ios::end);
  auto end = in.tellg();
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

}  // namespace

std::optional<FileRange> ReadElfCertificateTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in || KindOf(in) != FileKind::kElf) return std::nullopt;
  return FooterOf(in, SizeOf(in));
}

// The first stream lives only for detecting the format and locating the table. The text is then
// read through a new stream, so no stream state from detection carries over.
std::string ReadEmbeddedText(const std::string& path) {
  std::optional<FileRange> table;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    FileKind kind = KindOf(in);
    if (kind == FileKind::kPe) {
      table = ReadPeCertificateTable(path);
    } else if (kind == FileKind::kElf) {
      table = FooterOf(in, SizeOf(in));
    }
  }
  if (!table) return "";
  std::ifstream in(path, std::ios::binary);
  uint64_t file_size = SizeOf(in);
  // A PE range comes from ReadPeCertificateTable, so both kinds of range are checked against this
  // stream's size before seeking.
  if (table->offset > file_size || table->size > file_size - table->offset) return "";
  uint8_t header[4];
  in.clear();
  in.seekg(static_cast<std::streamoff>(table->offset));
  if (!in.read(reinterpret_cast<char*>(header), 4)) return "";
  // first_length is the first certificate's dwLength, which counts its 8-byte header, so the text
  // starts at offset + dwLength. Example: a 1000-byte certificate gives dwLength 1008, and the
  // table is 1024 bytes with "partner=aldmere", its zero and padding. That leaves text_size 16,
  // which trims to 15.
  uint64_t first_length = LoadLe(header, 4);
  // A table holding only the certificate has nothing after it and gives "".
  if (first_length >= table->size) return "";
  uint64_t text_size = table->size - first_length;
  if (text_size > kMaxEmbeddedTextBytes) return "";
  std::string bytes(text_size, '\0');
  in.seekg(static_cast<std::streamoff>(table->offset + first_length));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(text_size))) return "";
  // Cuts at the first zero byte, which drops the terminator, the padding and anything after them.
  bytes.resize(std::strlen(bytes.c_str()));
  return platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes));
}

// Counts UTF-16 code units: "Grüße aus" with 5 gives "Grüße", because ü and ß are one unit each;
// "abc" with 4 gives "".
std::string EmbeddedTextPrefix(const std::string& text, int size) {
  if (size <= 0) return "";
  std::u16string wide = platform::Utf8ToUtf16(text);
  if (wide.size() < static_cast<size_t>(size)) return "";
  return platform::Utf16ToUtf8(wide.substr(0, static_cast<size_t>(size)));
}

bool AppendCertificateTable(const std::string& path, const std::vector<uint8_t>& certificate,
                            std::string_view text, std::string* error) {
  auto fail = [error](const char* reason) {
    if (error != nullptr) *error = reason;
    return false;
  };
  if (text.empty()) return fail("the text is empty");
  if (text.find('\0') != std::string_view::npos) return fail("the text holds a zero byte");
  // The reader's text_size is the text plus its zero plus up to 7 padding bytes, so at most text +
  // 8. Keeping that within kMaxEmbeddedTextBytes lets the reader accept every text stamped here.
  if (text.size() + 8 > kMaxEmbeddedTextBytes) return fail("the text is too long");
  // dwLength is stored in 4 bytes and counts the 8-byte header.
  if (certificate.size() > 0xFFFFFFFFU - kWinCertHeaderSize) return fail("certificate too long");
  uint64_t original_size;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open the file");
    if (KindOf(in) != FileKind::kElf) return fail("not an ELF file");
    original_size = SizeOf(in);
    // A second table would hide the first one's footer; only the last footer is ever read.
    if (FooterOf(in, original_size)) return fail("the file already carries a certificate table");
  }

  std::vector<uint8_t> block;
  StoreLe(&block, kWinCertHeaderSize + certificate.size(), 4);
  StoreLe(&block, kWinCertRevision, 2);
  StoreLe(&block, kWinCertTypePkcsSignedData, 2);
  block.insert(block.end(), certificate.begin(), certificate.end());
  block.insert(block.end(), text.begin(), text.end());
  block.push_back(0);
  while (block.size() % 8 != 0) block.push_back(0);
  // Taken after padding and before the footer is added, so it is a multiple of 8 and excludes the
  // footer's 24 bytes.
  uint64_t table_size = block.size();
  // The table starts where the file ended, since the block is appended.
  StoreLe(&block, original_size, 8);
  StoreLe(&block, table_size, 4);
  StoreLe(&block, kCertificateFooterVersion, 4);
  block.insert(block.end(), kCertificateFooterMagic, kCertificateFooterMagic + 8);

  // Append mode puts every write at the current end, after the original bytes.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (out)
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size()));
  if (out) out.flush();
  if (!out) {
    // A half-written table would make the file look damaged: put it back as it was.
    out.close();
    // A failure to truncate is not reported separately; the call fails with the write error either
    // way.
    std::error_code ignored;
    std::filesystem::resize_file(path, original_size, ignored);
    return fail("cannot write the file");
  }
  return true;
}

}  // namespace launchweave::operations
