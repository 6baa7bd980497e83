/*
 * Tests for the extractor's three entry points: SafeRelativePath's rules for entry names,
 * ExpansionBeyondLimits' verdicts on sizes and ratios, and UnzipFileToFolder on archives written
 * either by minizip or by the fixture writer. Each TEST_F gets a fresh scratch folder from mkdtemp
 * whose "out" child is the target, and Outside() lists everything else so a test can prove nothing
 * was written beyond it. RecordingReporter keeps every callback in call order, so tests compare
 * whole progress and error sequences. Hostile entries are wrapped between two ordinary files to
 * show what is kept, what is never written and what is removed.
 */
#include "support/zip_extract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>

#include "platform/unique_fd.h"
#include "support/zip_fixture.h"

namespace launchweave::zip {
namespace {

namespace fs = std::filesystem;
using testing::BuildArchive;
using testing::FileEntry;
using testing::FixtureEntry;
using testing::FolderEntry;
using testing::LinkEntry;
using testing::NoiseBytes;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Records without judging: tests compare the whole vectors, so one extra or missing callback fails
// them.
class RecordingReporter : public ZipReporter {
 public:
  void Progress(uint32_t done, uint32_t total) override { progress.emplace_back(done, total); }
  void Error(int32_t code) override { errors.push_back(code); }
  std::vector<std::pair<uint32_t, uint32_t>> progress;
  std::vector<int32_t> errors;
};

// A scratch folder: "out" is the extraction target, anything else in it is "outside".
class ZipExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lw_zip_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    target_ = (root_ / "out").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // The archive is written inside the scratch folder, which is why Outside() skips "archive.zip".
  // The descriptor stays open only for this call and is closed when fd leaves scope.
  bool Unzip(const std::string& archive_bytes, RecordingReporter* reporter = nullptr) {
    std::string path = (root_ / "archive.zip").string();
    WriteFileBytes(path, archive_bytes);
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return UnzipFileToFolder(fd.get(), target_, reporter);
  }

  // Every path below root other than the archive and the target folder itself.
  std::vector<std::string> Outside() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      auto rel = fs::relative(e.path(), root_).string();
      // rfind with position 0 is a prefix test, so only "out" and paths under "out/" are skipped;
      // a sibling such as "outer" would still be reported.
      if (rel != "archive.zip" && rel != "out" && rel.rfind("out/", 0) != 0) found.push_back(rel);
    }
    return found;
  }

  fs::path root_;
  std::string target_;
};

// Backslashes become slashes, "." and empty segments vanish and a trailing slash is dropped;
// "a..b" and "..." are kept because only a whole ".." segment counts. Refused: a leading slash or
// backslash, a drive letter with or without a separator, any ".." that climbs above the start,
// "a/.." which ends back at the start even though "" itself is accepted, and an embedded NUL.
TEST(SafeRelativePath, KeepsNamesInsideAndRefusesTheRest) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Load.html", "Load.html"},
      {"common/css/common.css", "common/css/common.css"},
      {"pages\\welcome.html", "pages/welcome.html"},
      {"./a//b/./c", "a/b/c"},
      {"folder/", "folder"},
      {"", ""},
      {"a..b/...", "a..b/..."},
      {"/etc/passwd", std::nullopt},
      {"\\windows\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"c:\\x", std::nullopt},
      {"..", std::nullopt},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {"a/..", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(SafeRelativePath(name), expected) << name;
  }
}

// std::map visits names in byte order, so Load.html (stored), common/css/common.css (deflated),
// common/js/lib.js (stored) and config/empty.txt (deflated) alternate methods, and the empty file
// is written deflated.
TEST_F(ZipExtractTest, ArchiveFromMinizipExtractsByteForByte) {
  // Written by minizip itself, not by our fixture writer, so reader and writer cannot share a
  // mistake.
  const std::map<std::string, std::string> files = {
      {"Load.html", "<html><title>Quillmap</title></html>"},
      {"common/css/common.css", std::string(100000, 'c')},
      {"common/js/lib.js", NoiseBytes(300000, 3)},
      {"config/empty.txt", ""},
  };
  std::string path = (root_ / "archive.zip").string();
  zipFile writer = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(writer, nullptr);
  // Level 0 goes with method 0 (stored), level 9 with Z_DEFLATED; the ternary in the call keeps
  // the two paired.
  int level = 0;
  for (const auto& [name, data] : files) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(writer, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    level == 0 ? 0 : Z_DEFLATED, level, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(writer, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(writer), ZIP_OK);
    level = level == 0 ? 9 : 0;  // alternate stored and deflated entries
  }
  ASSERT_EQ(zipClose(writer, nullptr), ZIP_OK);

  RecordingReporter reporter;
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(UnzipFileToFolder(fd.get(), target_, &reporter));
  for (const auto& [name, data] : files) {
    EXPECT_EQ(ReadFileBytes(target_ + "/" + name), data) << name;
  }
  // One report before any entry and one after each of the four: five pairs in all.
  std::vector<std::pair<uint32_t, uint32_t>> expected_progress = {
      {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}};
  EXPECT_EQ(reporter.progress, expected_progress);
  EXPECT_TRUE(reporter.errors.empty());
}

TEST_F(ZipExtractTest, FoldersModesAndReplacedFiles) {
  FixtureEntry tool = FileEntry("bin/setup.exe", "#!/bin/sh\n");
  // The Unix mode sits in the high 16 bits of the external attributes: a regular file with
  // rwxr-xr-x.
  tool.external_attributes = 0100755u << 16;
  FixtureEntry dos = FileEntry("dos.txt", "dos");
  dos.made_by = 20;  // made on FAT: no Unix mode
  dos.external_attributes = 0x20;
  fs::create_directories(target_);
  // A longer file already at the same name proves the entry replaces it wholly; the read below
  // must give exactly "dos", with no leftover tail.
  WriteFileBytes(target_ + "/dos.txt", "an older and longer file");

  ASSERT_TRUE(Unzip(BuildArchive({FolderEntry("empty/"), tool, dos})));
  EXPECT_TRUE(fs::is_directory(target_ + "/empty"));
  EXPECT_EQ(ReadFileBytes(target_ + "/dos.txt"), "dos");
  struct stat st {};
  ASSERT_EQ(stat((target_ + "/bin/setup.exe").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  ASSERT_EQ(stat((target_ + "/dos.txt").c_str(), &st), 0);
  EXPECT_FALSE(st.st_mode & S_IXUSR);
}

TEST_F(ZipExtractTest, HostileOrBrokenEntriesFailAndWriteNothingOutside) {
  // Mode 010644 in the high bits is a named pipe, a file type the extractor must not create.
  FixtureEntry fifo = FileEntry("fifo", "", false);
  fifo.external_attributes = 010644u << 16;
  FixtureEntry bad_crc = FileEntry("crc.bin", NoiseBytes(5000, 4));
  bad_crc.corrupt_crc = true;
  FixtureEntry short_stored = FileEntry("short.bin", "only these bytes", false);
  // 16 bytes stored but 1000 declared, so reading the data runs out before the size is reached.
  short_stored.declared_size = 1000;  // stored entry claiming more than it holds
  FixtureEntry long_name = FileEntry(std::string(260, 'n'), "x");

  const std::vector<std::pair<const char*, FixtureEntry>> cases = {
      {"parent traversal", FileEntry("../evil.txt", "x")},
      {"deep traversal", FileEntry("a/b/../../../evil.txt", "x")},
      {"backslash traversal", FileEntry("..\\evil.txt", "x")},
      {"absolute name", FileEntry((root_ / "evil.txt").string(), "x")},
      {"traversal folder", FolderEntry("../evil/")},
      {"link to outside", LinkEntry("evil", root_.string())},
      {"relative link", LinkEntry("evil", "../")},
      {"named pipe", fifo},
      {"checksum mismatch", bad_crc},
      {"short entry", short_stored},
      {"name too long", long_name},
      {"empty name", FileEntry("", "x")},
  };
  for (const auto& [what, hostile] : cases) {
    SCOPED_TRACE(what);
    // Cleared per case so the "kept" check proves first.txt was written by this run, not left from
    // the previous one.
    fs::remove_all(target_);
    RecordingReporter reporter;
    EXPECT_FALSE(Unzip(
        BuildArchive({FileEntry("first.txt", "kept"), hostile, FileEntry("last.txt", "never")}),
        &reporter));
    // gtest evaluates the streamed message only when the expectation fails, so front() is called
    // only on a non-empty list.
    EXPECT_TRUE(Outside().empty()) << Outside().front();
    // Entries before the failing one stay; nothing after it is written; no link is made.
    EXPECT_EQ(ReadFileBytes(target_ + "/first.txt"), "kept");
    EXPECT_FALSE(fs::exists(target_ + "/last.txt"));
    EXPECT_FALSE(fs::is_symlink(target_ + "/evil"));
    // A file for the failing entry must not remain, even though its bytes may have been partly
    // written.
    EXPECT_EQ(fs::exists(target_ + "/crc.bin") || fs::exists(target_ + "/short.bin"), false);
    ASSERT_FALSE(reporter.progress.empty());
    // Progress must still end at (3, 3), all three entries counted, although the second one
    // failed.
    EXPECT_EQ(reporter.progress.back(), std::make_pair(3u, 3u));
  }
}

TEST_F(ZipExtractTest, LinkPlantedInTheTargetIsNotFollowed) {
  fs::create_directories(target_);
  fs::create_directories(root_ / "elsewhere");
  // Two planted links: "sub" points at a folder beside the target and "file.txt" at a file beside
  // it; extraction must fail rather than write through either.
  fs::create_directory_symlink(root_ / "elsewhere", target_ + "/sub");
  WriteFileBytes(target_ + "/../victim.txt", "original");
  fs::create_symlink(root_ / "victim.txt", target_ + "/file.txt");

  EXPECT_FALSE(Unzip(BuildArchive({FileEntry("sub/file.txt", "x")})));
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  EXPECT_FALSE(Unzip(BuildArchive({FileEntry("file.txt", "overwritten")})));
  EXPECT_EQ(ReadFileBytes((root_ / "victim.txt").string()), "original");
}

TEST_F(ZipExtractTest, EntryLargerThanTheFreeSpaceFailsWithDiskFull) {
  FixtureEntry bomb = FileEntry("bomb.bin", "tiny", false);
  // Four stored bytes declared as 2^50; the test expects exactly one error, 112, and no file left
  // behind.
  bomb.declared_size = uint64_t{1} << 50;  // a petabyte
  RecordingReporter reporter;
  EXPECT_FALSE(Unzip(BuildArchive({bomb}), &reporter));
  EXPECT_EQ(reporter.errors, std::vector<int32_t>{112});
  EXPECT_FALSE(fs::exists(target_ + "/bomb.bin"));
}

TEST_F(ZipExtractTest, FailedWriteReportsTheSystemErrorAndRemovesTheFile) {
  // A file-size limit makes the write fail part-way, as a full disk would.
  std::string archive = BuildArchive({FileEntry("big.bin", NoiseBytes(1 << 20, 5))});
  std::string path = (root_ / "archive.zip").string();
  // Written before the limit is lowered: the archive is itself over 100,000 bytes and would hit
  // the limit too.
  WriteFileBytes(path, archive);
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes an over-limit write fail with EFBIG instead of killing the test
  // process.
  auto saved_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  RecordingReporter reporter;
  bool ok = UnzipFileToFolder(fd.get(), target_, &reporter);
  // Limit and handler are restored before any expectation runs, so later tests write normally.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, saved_handler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(reporter.errors, std::vector<int32_t>{223});  // ERROR_FILE_TOO_LARGE from EFBIG
  EXPECT_FALSE(fs::exists(target_ + "/big.bin"));
}

TEST(ExpansionBeyondLimits, RefusesBombsAndKeepsOrdinaryArchives) {
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    std::vector<EntryExtent> entries;
    uint64_t archive_size;
    // A reference to the namespace-level limit objects, which outlive the array.
    const ExtractLimits& limits;
    bool refused;
  };
  // Twenty entries each claiming 100,000 compressed bytes add up to 2,000,000, in an archive of
  // only 150,000 bytes, so their data must overlap; 40 MiB would come out of it.
  const std::vector<EntryExtent> shared_data(20, EntryExtent{100000, 2 * kMiB, 0, false});
  // Ratios traced: 2 MiB to 10 MiB is 5:1 and passes; 2,048 bytes to 2 MiB is 1024:1 and is
  // refused. The same 300 MiB of stored files passes kPackageLimits but not kBundleLimits, and ten
  // 4000 MiB entries exceed even kPackageLimits.
  const Case cases[] = {
      {"text compressing 5:1",
       {{2 * kMiB, 10 * kMiB, 0, false}},
       2 * kMiB + 100,
       kPackageLimits,
       false},
      {"2 MiB of zeros in 2 KiB", {{2048, 2 * kMiB, 0, false}}, 2200, kPackageLimits, true},
      {"small entries are never judged", {{10, kMiB, 0, false}}, 100, kPackageLimits, false},
      {"entries sharing one compressed stream", shared_data, 150000, kPackageLimits, true},
      {"300 MiB of stored files: too big for a bundle",
       {{100 * kMiB, 100 * kMiB, 0, false},
        {100 * kMiB, 100 * kMiB, 0, false},
        {100 * kMiB, 100 * kMiB, 0, false}},
       300 * kMiB + 1000,
       kBundleLimits,
       true},
      {"the same as a package",
       {{100 * kMiB, 100 * kMiB, 0, false},
        {100 * kMiB, 100 * kMiB, 0, false},
        {100 * kMiB, 100 * kMiB, 0, false}},
       300 * kMiB + 1000,
       kPackageLimits,
       false},
      {"40 GiB package",
       std::vector<EntryExtent>(10, EntryExtent{4000 * kMiB, 4000 * kMiB, 0, false}), 40000 * kMiB,
       kPackageLimits, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpansionBeyondLimits(c.entries, c.archive_size, c.limits).has_value(), c.refused)
        << c.what;
  }
}

TEST_F(ZipExtractTest, ZipBombIsRefusedBeforeAnythingIsWritten) {
  // 8 MiB of zeros deflate to about 8 KiB: a ratio no page or package file has.
  std::string archive = BuildArchive(
      {FileEntry("first.txt", "ordinary"), FileEntry("zeros.bin", std::string(8 << 20, '\0'))});
  // Checks the fixture really compresses 8 MiB of zeros below 64 KiB, otherwise the ratio would
  // not be extreme and the test would prove nothing.
  ASSERT_LT(archive.size(), 64u * 1024);
  RecordingReporter reporter;
  EXPECT_FALSE(Unzip(archive, &reporter));
  // first.txt is ordinary and comes first, so its absence shows the refusal happens before any
  // entry is extracted.
  EXPECT_FALSE(fs::exists(target_ + "/first.txt"));
  EXPECT_FALSE(fs::exists(target_ + "/zeros.bin"));
  EXPECT_TRUE(reporter.errors.empty());  // not a full disk
}

}  // namespace
}  // namespace launchweave::zip
