/*
 * Tests the PE version reader and the embedded-text reader on PE and ELF files, the UTF-16 prefix,
 * and the ELF stamping step. PE cases build a signed copy of a fixture in memory with SignedPe.
 * ELF cases copy the running test program into a scratch folder and stamp it. The damage cases
 * overwrite one 32-bit field of a stamped file and expect empty text.
 */
#include "operations/certificate_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "operations/pe_file.h"
#include "platform/process.h"
#include "support/process_runner.h"

namespace launchweave::operations {
namespace {

using launchweave::testing::ReadFile;
using launchweave::testing::ScratchFolder;
using launchweave::testing::WriteFile;

const std::string kFixtures = LW_FIXTURES;

// The top byte is widened to uint32_t before the 24-bit shift, so a byte of 0x80 or more does not
// shift into an int's sign bit.
uint32_t Load32(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8) |
         (static_cast<uint8_t>(bytes[at + 2]) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
}
// Overwrites four existing bytes in place; at + 3 must lie inside the string.
void Store32(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}
void Append32(std::string* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<char>(value >> (8 * i)));
}

// A copy of a PE fixture signed the way a signing tool lays it out: the certificate table at
// the 8-aligned end of the file, located by the security directory; the text after the first
// certificate.
std::string SignedPe(const std::string& fixture, const std::string& text) {
  std::string bytes = ReadFile(fixture);
  // The u32 at 0x3C is the offset of the "PE\0\0" signature. Adding 4 for the signature and 20 for
  // the file header gives the start of the optional header.
  size_t optional_header = Load32(bytes, 0x3C) + 24;
  // The optional header magic 0x20B, stored as 0B 02, marks PE32+.
  bool plus = static_cast<uint8_t>(bytes[optional_header]) == 0x0B &&
              static_cast<uint8_t>(bytes[optional_header + 1]) == 0x02;
  // The data directories start 96 bytes into a PE32 optional header and 112 into a PE32+ one. The
  // security directory is entry 4, and each entry is 8 bytes.
  size_t security = optional_header + (plus ? 112 : 96) + 4 * 8;
  while (bytes.size() % 8 != 0) bytes.push_back('\0');
  // The table starts at the 8-aligned end of the file.
  size_t table = bytes.size();
  const std::string certificate = "\x30\x82\x05\x00pkcs7";
  Append32(&bytes, static_cast<uint32_t>(8 + certificate.size()));
  // wRevision 0x0200 and wCertificateType 0x0002, each little-endian.
  bytes += std::string("\x00\x02\x02\x00", 4);
  bytes += certificate;
  bytes += text;
  // No padding follows the terminator, so the table size is 8 + certificate + text + 1.
  bytes.push_back('\0');
  // For the security directory the first field is a file offset, not an RVA, and the second is the
  // table size.
  Store32(&bytes, security, static_cast<uint32_t>(table));
  Store32(&bytes, security + 4, static_cast<uint32_t>(bytes.size() - table));
  return bytes;
}

TEST(PeFile, ReadsTheVersionOfPe32AndPe32Plus) {
  EXPECT_EQ(ReadPeFileVersion(kFixtures + "/tiny32.exe"), "14.38.33130.7");
  EXPECT_EQ(ReadPeFileVersion(kFixtures + "/tiny64.exe"), "14.38.33130.7");
  EXPECT_FALSE(ReadPeCertificateTable(kFixtures + "/tiny32.exe")) << "not signed";
}

TEST(PeFile, TruncatedOrDamagedFilesGiveNothing) {
  ScratchFolder scratch;
  for (const char* name : {"tiny32.exe", "tiny64.exe"}) {
    std::string whole = ReadFile(kFixtures + "/" + name);
    // Every prefix of the file: nothing reads outside it, and no version appears half-read.
    for (size_t length = 0; length < whole.size(); length += 7) {
      WriteFile(scratch / "cut.exe", whole.substr(0, length));
      auto version = ReadPeFileVersion(scratch / "cut.exe");
      EXPECT_TRUE(!version || *version == "14.38.33130.7") << name << " " << length;
    }
    // A section table that points far beyond the end of the file.
    std::string damaged = whole;
    // The section table follows the optional header, whose size is the u16 at offset 20 from the
    // signature.
    size_t sections = Load32(whole, 0x3C) + 24 +
                      (static_cast<uint8_t>(whole[Load32(whole, 0x3C) + 20]) |
                       (static_cast<uint8_t>(whole[Load32(whole, 0x3C) + 21]) << 8));
    // Offset 20 in a 40-byte section header is PointerToRawData; the first three sections are
    // pointed far beyond the file's end.
    for (size_t s = 0; s < 3; ++s) Store32(&damaged, sections + s * 40 + 20, 0x7FFFFFF0U);
    WriteFile(scratch / "damaged.exe", damaged);
    EXPECT_FALSE(ReadPeFileVersion(scratch / "damaged.exe")) << name;
  }
  // Four bytes of ELF magic are not a PE file.
  WriteFile(scratch / "elf",
            "\x7f"
            "ELF");
  EXPECT_FALSE(ReadPeFileVersion(scratch / "elf"));
  EXPECT_FALSE(ReadPeFileVersion(scratch / "missing"));
}

TEST(EmbeddedText, IsReadFromASignedPe) {
  ScratchFolder scratch;
  for (const char* name : {"tiny32.exe", "tiny64.exe"}) {
    // The text holds non-ASCII UTF-8 bytes, which must come back unchanged.
    WriteFile(scratch / name, SignedPe(kFixtures + "/" + name, "channel=spring\xE2\x82\xAC"));
    EXPECT_EQ(ReadEmbeddedText(scratch / name), "channel=spring\xE2\x82\xAC") << name;
    EXPECT_EQ(ReadPeFileVersion(scratch / name), "14.38.33130.7") << "the signature is extra";
  }
  // A certificate with nothing after it has no text.
  WriteFile(scratch / "bare.exe", SignedPe(kFixtures + "/tiny32.exe", ""));
  EXPECT_EQ(ReadEmbeddedText(scratch / "bare.exe"), "");
}

TEST(EmbeddedText, PrefixCountsUtf16Characters) {
  EXPECT_EQ(EmbeddedTextPrefix("Grüße aus", 5), "Grüße");
  EXPECT_EQ(EmbeddedTextPrefix("abc", 3), "abc");
  EXPECT_EQ(EmbeddedTextPrefix("abc", 4), "");
  EXPECT_EQ(EmbeddedTextPrefix("abc", 0), "");
}

// Each test stamps a fresh copy of the running test program, which these tests use as the ELF
// file; original_ holds its bytes for comparison.
class Stamping : public ::testing::Test {
 protected:
  void SetUp() override {
    elf_ = scratch_ / "installer";
    std::filesystem::copy_file(platform::ExecutablePath(), elf_);
    original_ = ReadFile(elf_);
  }
  ScratchFolder scratch_;
  std::string elf_;
  std::string original_;
};

TEST_F(Stamping, AppendsATableThatTheReaderFinds) {
  std::vector<uint8_t> certificate(1000, 0xAB);
  std::string error;
  ASSERT_TRUE(AppendCertificateTable(elf_, certificate, "partner=aldmere", &error)) << error;
  std::string stamped = ReadFile(elf_);
  ASSERT_EQ(stamped.compare(0, original_.size(), original_), 0) << "nothing before is touched";
  auto table = ReadElfCertificateTable(elf_);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->offset, original_.size());
  EXPECT_EQ(table->offset + table->size + kCertificateFooterSize, stamped.size());
  EXPECT_EQ(table->size % 8, 0u);
  // 1000 certificate bytes plus the 8-byte header.
  EXPECT_EQ(Load32(stamped, table->offset), 1008u) << "dwLength covers header and certificate";
  EXPECT_EQ(stamped.substr(stamped.size() - 8), "LWCERTTB");
  EXPECT_EQ(ReadEmbeddedText(elf_), "partner=aldmere");
}

TEST_F(Stamping, RefusesWhatItCannotStampAndLeavesTheFile) {
  std::string error;
  EXPECT_FALSE(AppendCertificateTable(elf_, {1}, "", &error));
  EXPECT_FALSE(AppendCertificateTable(elf_, {1}, std::string("a\0b", 3), &error));
  // Exactly kMaxEmbeddedTextBytes characters is refused, because the length plus 8 passes the
  // limit.
  EXPECT_FALSE(AppendCertificateTable(elf_, {1}, std::string(kMaxEmbeddedTextBytes, 'x'), &error));
  // Three refusals leave the copy byte for byte as it was.
  EXPECT_EQ(ReadFile(elf_), original_);
  ASSERT_TRUE(AppendCertificateTable(elf_, {1}, "once", &error)) << error;
  std::string stamped = ReadFile(elf_);
  EXPECT_FALSE(AppendCertificateTable(elf_, {1}, "twice", &error));
  // Only the duplicate check gives this message, so the refusal comes from the existing footer,
  // not from the input.
  EXPECT_EQ(error, "the file already carries a certificate table");
  EXPECT_EQ(ReadFile(elf_), stamped);
  WriteFile(scratch_ / "pe.exe", ReadFile(kFixtures + "/tiny32.exe"));
  EXPECT_FALSE(AppendCertificateTable(scratch_ / "pe.exe", {1}, "text", &error));
  EXPECT_FALSE(AppendCertificateTable(scratch_ / "missing", {1}, "text", &error));
}

TEST_F(Stamping, ADamagedFooterGivesNoText) {
  std::string error;
  ASSERT_TRUE(AppendCertificateTable(elf_, {1, 2, 3}, "hello", &error)) << error;
  const std::string stamped = ReadFile(elf_);
  const size_t footer = stamped.size() - kCertificateFooterSize;
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"offset beyond the file", footer, 0x7FFFFFFF},
      {"size that does not reach the footer", footer + 8, 8},
      {"unknown version", footer + 12, 2},
      {"magic", footer + 16, 0},
      {"first certificate longer than the table", Load32(stamped, footer), 0xFFFFFF00U},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = stamped;
    Store32(&bytes, c.at, c.value);
    WriteFile(elf_, bytes);
    EXPECT_EQ(ReadEmbeddedText(elf_), "");
  }
  // Dropping one byte moves the last 24 bytes, so the magic is no longer at the end.
  WriteFile(elf_, stamped.substr(0, stamped.size() - 1));
  EXPECT_EQ(ReadEmbeddedText(elf_), "") << "a truncated footer";
}

}  // namespace
}  // namespace launchweave::operations
