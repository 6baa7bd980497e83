/*
 * Tests ReadElfFileVersion on stamped and unstamped fixture programs, on programs restamped by the
 * version tool, and on minimal hand-built files. MakeElf builds these from an ElfSpec covering
 * both classes, both byte orders, and a note reached through a section or a program header. The
 * spec also varies the note's name, type and descriptor size, and cuts the file short. The same
 * tests check the page-facing GetFileVersion for PE and ELF files.
 */
#include "operations/elf_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "operations/file_operations.h"
#include "support/process_runner.h"

namespace launchweave::operations {
namespace {

namespace fs = std::filesystem;

const std::string kFixtures = LW_FIXTURES;

// A hand-made ELF file whose only content is one note area, reached through a section or a
// program header, in either byte order and class.
struct ElfSpec {
  bool is64 = true;
  bool big_endian = false;
  bool as_segment = false;  // PT_NOTE instead of SHT_NOTE
  std::string note_name = "launchweave";
  uint32_t note_type = 1;
  uint32_t desc_size = 8;
  uint16_t parts[4] = {24, 1, 0, 162};
  size_t cut = 0;  // bytes dropped from the end
};

// Lays out the ELF header, then one program or section header, then the note at note_at. Example:
// a 64-bit file with a section header puts the note at 64 + 64 = 128.
std::vector<uint8_t> MakeElf(const ElfSpec& spec) {
  std::vector<uint8_t> out;
  auto put = [&](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = spec.big_endian ? (bytes - 1 - i) * 8 : i * 8;
      out.push_back(static_cast<uint8_t>(value >> shift));
    }
  };
  const int word = spec.is64 ? 8 : 4;
  const uint64_t header = spec.is64 ? 64 : 52;
  // A header entry is 56 or 32 bytes as a program header and 64 or 40 as a section header, for
  // 64-bit and 32-bit files.
  const uint64_t entry = spec.as_segment ? (spec.is64 ? 56 : 32) : (spec.is64 ? 64 : 40);
  const uint64_t note_at = header + entry;
  // The note: name padded to 4, descriptor.
  std::vector<uint8_t> note;
  {
    // out is swapped out so that put can write the note into it. After the second swap, saved
    // holds the note and out is empty again, ready for the header.
    std::vector<uint8_t> saved;
    std::swap(saved, out);
    // namesz counts the terminating zero.
    put(spec.note_name.size() + 1, 4);
    put(spec.desc_size, 4);
    put(spec.note_type, 4);
    for (char c : spec.note_name) out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
    while (out.size() % 4 != 0) out.push_back(0);
    for (uint16_t part : spec.parts) put(part, 2);
    std::swap(saved, out);
    note = saved;
  }
  // Identification and header.
  const uint8_t ident[16] = {0x7f,
                             'E',
                             'L',
                             'F',
                             static_cast<uint8_t>(spec.is64 ? 2 : 1),
                             static_cast<uint8_t>(spec.big_endian ? 2 : 1),
                             1};
  out.insert(out.end(), ident, ident + 16);
  put(2, 2);                                // e_type
  put(62, 2);                               // e_machine
  put(1, 4);                                // e_version
  put(0, word);                             // e_entry
  put(spec.as_segment ? header : 0, word);  // e_phoff
  put(spec.as_segment ? 0 : header, word);  // e_shoff
  put(0, 4);                                // e_flags
  put(header, 2);                           // e_ehsize
  put(spec.as_segment ? entry : 0, 2);      // e_phentsize
  put(spec.as_segment ? 1 : 0, 2);          // e_phnum
  put(spec.as_segment ? 0 : entry, 2);      // e_shentsize
  put(spec.as_segment ? 0 : 1, 2);          // e_shnum
  put(0, 2);                                // e_shstrndx
  if (spec.as_segment) {
    // The 64-bit order is type, flags, offset, vaddr, paddr, filesz, memsz, align. The 32-bit
    // order is type, offset, vaddr, paddr, filesz, memsz, flags, align, so both branches store
    // alignment 4.
    put(4, 4);  // PT_NOTE
    if (spec.is64) {
      put(4, 4);
      put(note_at, 8);
      put(0, 8);
      put(0, 8);
      put(note.size(), 8);
      put(note.size(), 8);
      put(4, 8);
    } else {
      put(note_at, 4);
      put(0, 4);
      put(0, 4);
      put(note.size(), 4);
      put(note.size(), 4);
      put(4, 4);
      put(4, 4);
    }
  } else {
    // The section header runs name, type, flags, addr, offset, size, link, info, addralign,
    // entsize, with the note's offset and size and alignment 4.
    put(0, 4);  // sh_name
    put(7, 4);  // SHT_NOTE
    put(0, word);
    put(0, word);
    put(note_at, word);
    put(note.size(), word);
    put(0, 4);
    put(0, 4);
    put(4, word);
    put(0, word);
  }
  out.insert(out.end(), note.begin(), note.end());
  // Never drops more bytes than the file holds.
  out.resize(out.size() - std::min(spec.cut, out.size()));
  return out;
}

class ElfVersion : public ::testing::Test {
 protected:
  // Each call writes a new file, f1, f2 and so on, so cases never share a path.
  std::string Write(const std::vector<uint8_t>& bytes) {
    const std::string path = scratch_ / ("f" + std::to_string(++count_));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  launchweave::testing::ScratchFolder scratch_;
  int count_ = 0;
};

TEST_F(ElfVersion, StampedProgramsHaveTheirVersion) {
  EXPECT_EQ(ReadElfFileVersion(kFixtures + "/versioned-a"), "24.1.0.162");
  EXPECT_EQ(ReadElfFileVersion(kFixtures + "/versioned-b"), "10.0.19041.1");
  EXPECT_EQ(ReadElfFileVersion(LW_UNSTAMPED_PROGRAM), std::nullopt);
  // The page's operation reads both formats.
  EXPECT_EQ(GetFileVersion(".exe", kFixtures + "/versioned-a"), "24.1.0.162");
  EXPECT_EQ(GetFileVersion(".EXE", kFixtures + "/tiny64.exe"), "14.38.33130.7");
  // An unstamped program gives "" from GetFileVersion, not nullopt.
  EXPECT_EQ(GetFileVersion(".EXE", LW_UNSTAMPED_PROGRAM), "");
  // As expected here, a ".MSI" extension gives "" even for a file with a version note.
  EXPECT_EQ(GetFileVersion(".MSI", kFixtures + "/versioned-a"), "");
}

TEST_F(ElfVersion, StampingAgainReplacesTheVersion) {
  const std::string copy = scratch_ / "program";
  fs::copy_file(kFixtures + "/versioned-a", copy);
  auto run = launchweave::testing::RunProgram(LW_STAMP_VERSION, {copy, "65535.0.7.65535"}, {});
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadElfFileVersion(copy), "65535.0.7.65535");
  // Three parts, a part above 65535, a non-digit and an empty part must each fail and leave the
  // stamped version as it was.
  for (const char* bad : {"1.2.3", "1.2.3.65536", "1.2.3.x", "1..2.3"}) {
    EXPECT_NE(launchweave::testing::RunProgram(LW_STAMP_VERSION, {copy, bad}, {}).exit_code, 0)
        << bad;
  }
  EXPECT_EQ(ReadElfFileVersion(copy), "65535.0.7.65535");
}

TEST_F(ElfVersion, EveryLayoutAndByteOrder) {
  for (bool is64 : {true, false}) {
    for (bool big : {true, false}) {
      // All eight combinations of class, byte order and note location must give the same version.
      for (bool segment : {true, false}) {
        ElfSpec spec;
        spec.is64 = is64;
        spec.big_endian = big;
        spec.as_segment = segment;
        EXPECT_EQ(ReadElfFileVersion(Write(MakeElf(spec))), "24.1.0.162") << is64 << big << segment;
      }
    }
  }
}

TEST_F(ElfVersion, ForeignOrBrokenNotesGiveNoVersion) {
  ElfSpec other_name;
  other_name.note_name = "GNU";
  ElfSpec prefix_name;
  prefix_name.note_name = "launchweav";
  ElfSpec other_type;
  other_type.note_type = 3;
  ElfSpec short_desc;
  short_desc.desc_size = 6;
  ElfSpec huge_desc;
  huge_desc.desc_size = 0xFFFFFFF0;
  ElfSpec truncated;
  // Cutting 3 bytes makes the note area reach past the end of the file, so reading the area fails.
  truncated.cut = 3;
  for (const ElfSpec* spec :
       {&other_name, &prefix_name, &other_type, &short_desc, &huge_desc, &truncated}) {
    EXPECT_EQ(ReadElfFileVersion(Write(MakeElf(*spec))), std::nullopt);
  }
  std::vector<uint8_t> header_only = MakeElf({});
  // The identification still matches, but header fields from offset 0x1C on lie outside the 20
  // bytes.
  header_only.resize(20);
  EXPECT_EQ(ReadElfFileVersion(Write(header_only)), std::nullopt);
  // An empty file fails ElfReader::ok.
  EXPECT_EQ(ReadElfFileVersion(Write({})), std::nullopt);
  EXPECT_EQ(ReadElfFileVersion(scratch_ / "missing"), std::nullopt);
  EXPECT_EQ(ReadElfFileVersion(scratch_.path()), std::nullopt);  // a folder
}

}  // namespace
}  // namespace launchweave::operations
