/*
 * Builds fixture archives, optionally patches header fields in place using the end-record and
 * directory positions, then wraps each in noise before and 'Z' bytes after and places the result
 * in an anonymous memory file for LocateArchive. Found archives must report base, end record and
 * directory shifted by exactly the prefix length; refused ones must give a reason. Separate tests
 * cover two archives in one file and inputs too small to hold an end record.
 */
#include "support/zip_locator.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>

#include "platform/unique_fd.h"
#include "support/zip_fixture.h"

namespace launchweave::zip {
namespace {

using testing::BuildArchive;
using testing::FileEntry;
using testing::FixtureEntry;
using testing::NoiseBytes;

// memfd_create gives an in-memory file with nothing to delete afterwards. EXPECT rather than
// ASSERT, because ASSERT cannot be used in a function that returns a value.
platform::UniqueFd MemoryFile(const std::string& bytes) {
  platform::UniqueFd fd(memfd_create("archive", MFD_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return fd;
}

// Overwrites bytes in place, little-endian like the fixture writer.
void Patch16(std::string& bytes, size_t at, uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>(v >> 8);
}
void Patch32(std::string& bytes, size_t at, uint32_t v) {
  Patch16(bytes, at, static_cast<uint16_t>(v));
  Patch16(bytes, at + 2, static_cast<uint16_t>(v >> 16));
}

struct LocatorCase {
  const char* what;
  size_t prefix;    // bytes before the archive
  size_t trailing;  // bytes after it
  std::vector<FixtureEntry> entries;
  // Changes the archive; end is the offset of its end record, directory of its central directory.
  std::function<void(std::string& archive, size_t end, size_t directory)> patch;
  bool found;
};

std::vector<FixtureEntry> TwoFiles() {
  return {FileEntry("a.txt", "hello"), FileEntry("b/c.bin", NoiseBytes(3000, 1))};
}

TEST(LocateArchive, FollowsTheEndRecordRulesAndRefusesWhatDoesNotFit) {
  FixtureEntry encrypted = FileEntry("e.txt", "x");
  encrypted.flags = 1;
  FixtureEntry bzip2 = FileEntry("m.txt", "x", false);
  bzip2.method_override = 12;
  FixtureEntry huge = FileEntry("huge.bin", "x", false);
  huge.declared_size = uint64_t{1} << 40;

  // With 65,535 trailing bytes the end record starts exactly at the window's first byte; one more
  // pushes it outside, so the file is refused.
  const std::vector<LocatorCase> cases = {
      {"plain archive", 0, 0, TwoFiles(), nullptr, true},
      {"data before it", 4099, 0, TwoFiles(), nullptr, true},
      {"trailing data filling the window", 4099, 65535, TwoFiles(), nullptr, true},
      {"trailing data beyond the window", 4099, 65536, TwoFiles(), nullptr, false},
      {"empty archive", 0, 0, {}, nullptr, true},
      {"disk 1 of 1", 0, 0, TwoFiles(),
       [](std::string& a, size_t end, size_t) {
         Patch16(a, end + 4, 1);
         Patch16(a, end + 6, 1);
       },
       true},
      {"second disk", 0, 0, TwoFiles(),
       [](std::string& a, size_t end, size_t) { Patch16(a, end + 4, 2); }, false},
      {"entry counts differ", 0, 0, TwoFiles(),
       [](std::string& a, size_t end, size_t) { Patch16(a, end + 8, 1); }, false},
      {"more entries than the directory holds", 0, 0, TwoFiles(),
       [](std::string& a, size_t end, size_t) {
         // Three claimed entries need at least 138 bytes, but the two real records ("a.txt" and
         // "b/c.bin") take 51 plus 53, 104 bytes.
         Patch16(a, end + 8, 3);
         Patch16(a, end + 10, 3);
       },
       false},
      {"directory larger than the file", 0, 0, TwoFiles(),
       [](std::string& a, size_t end, size_t) { Patch32(a, end + 12, 0x7FFFFFFF); }, false},
      {"directory offset before the file", 0, 0, TwoFiles(),
       [](std::string& a, size_t end, size_t) { Patch32(a, end + 16, 0x7FFFFFFF); }, false},
      {"directory entry without signature", 0, 0, TwoFiles(),
       [](std::string& a, size_t, size_t dir) { a[dir] = 'X'; }, false},
      {"entry data beyond the directory", 0, 0, TwoFiles(),
       [](std::string& a, size_t, size_t dir) { Patch32(a, dir + 20, 0x10000000); }, false},
      {"local header beyond the directory", 0, 0, TwoFiles(),
       [](std::string& a, size_t, size_t dir) { Patch32(a, dir + 42, 0x7FFFFFF0); }, false},
      {"name overrunning the directory", 0, 0, TwoFiles(),
       [](std::string& a, size_t, size_t dir) { Patch16(a, dir + 28, 0xFFFF); }, false},
      {"end record cut off", 0, 0, TwoFiles(),
       [](std::string& a, size_t, size_t) { a.resize(a.size() - 10); }, false},
      {"archive cut in the middle", 0, 0, TwoFiles(),
       [](std::string& a, size_t, size_t) { a.resize(a.size() / 2); }, false},
      {"encrypted entry", 0, 0, {encrypted}, nullptr, false},
      {"unsupported method", 0, 0, {bzip2}, nullptr, false},
      {"zip64 sizes", 0, 0, {huge}, nullptr, true},
      {"zip64 sizes without their extra field",
       0,
       0,
       {huge},
       [](std::string& a, size_t, size_t dir) { Patch16(a, dir + 30, 0); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = BuildArchive(c.entries);
    size_t end = archive.size() - kEndRecordSize;
    // The directory lies directly before the end record; only the low 16 bits of its size are
    // read, enough for these small archives.
    size_t directory = end - (static_cast<uint8_t>(archive[end + 12]) |
                              static_cast<uint8_t>(archive[end + 13]) << 8);
    if (c.patch) c.patch(archive, end, directory);
    std::string file = NoiseBytes(c.prefix, 7) + archive + std::string(c.trailing, '\x5A');
    auto fd = MemoryFile(file);
    std::string why;
    auto location = LocateArchive(fd.get(), &why);
    ASSERT_EQ(location.has_value(), c.found) << why;
    if (location) {
      EXPECT_EQ(location->base, c.prefix);
      EXPECT_EQ(location->end_record, c.prefix + end);
      EXPECT_EQ(location->central_directory, c.prefix + directory);
      EXPECT_EQ(location->entry_count, c.entries.size());
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(LocateArchive, LastEndRecordInTheWindowWins) {
  // A copy of an archive inside the trailing data hides the real one: the design takes the last
  // signature and does not fall back.
  std::string archive = BuildArchive(TwoFiles());
  // The copy later in the file is taken; nothing falls back to the earlier one.
  std::string file = archive + std::string(100, '\0') + archive;
  auto fd = MemoryFile(file);
  auto location = LocateArchive(fd.get());
  ASSERT_TRUE(location);
  EXPECT_EQ(location->base, archive.size() + 100);
}

TEST(LocateArchive, TooSmallOrEmptyFileHasNoArchive) {
  // Empty, an end signature alone, and 21 bytes: all shorter than the 22-byte end record.
  for (std::string bytes : {std::string(), std::string("PK\x05\x06", 4), std::string(21, 'x')}) {
    auto fd = MemoryFile(bytes);
    EXPECT_FALSE(LocateArchive(fd.get()));
  }
}

}  // namespace
}  // namespace launchweave::zip
