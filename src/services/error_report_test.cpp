/*
 * Tests the log archive and the upload path. The ZipLogFiles tests write files under the per-test
 * root of a FakeMachine, archive them into log.zip there, and read the archive back with minizip
 * to check entry names, order and contents. They cover how vanished, unreadable and badly named
 * files are handled. A last test checks IsAcceptableEntryName against a table of names and checks
 * how ErrorReportPath builds its query.
 */
#include "services/error_report.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/fake_machine.h"

namespace launchweave::services {
namespace {

namespace fs = std::filesystem;

// Every entry of an archive as (name, content), in archive order.
std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& path) {
  // Returns an empty list when the archive cannot be opened, so callers fail on the entry count
  // instead of crashing.
  std::vector<std::pair<std::string, std::string>> entries;
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) return entries;
  // Walks the central directory in stored order; the loop ends when unzGoToNextFile stops
  // returning UNZ_OK at the last entry.
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[512];
    unz_file_info64 info{};
    // Any failure to read an entry's header or open its data ends the walk, so the entries after
    // it are not returned.
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zip) != UNZ_OK) {
      break;
    }
    // The buffer is sized from the uncompressed size recorded for the entry, so a single read can
    // return the whole content.
    std::string content(info.uncompressed_size, '\0');
    // An empty entry is not read at all, and the result is 0 bytes.
    int read = content.empty()
                   ? 0
                   : unzReadCurrentFile(zip, content.data(), static_cast<unsigned>(content.size()));
    unzCloseCurrentFile(zip);
    // A negative read result (an error) leaves the content empty rather than keeping the
    // zero-filled buffer.
    content.resize(read > 0 ? static_cast<size_t>(read) : 0);
    entries.emplace_back(name, content);
  }
  unzClose(zip);
  return entries;
}

class ZipLogFilesTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& relative, const std::string& content) {
    fs::path path = machine_.root() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::string archive() const { return (machine_.root() / "log.zip").string(); }

  platform::FakeMachine machine_;
};

TEST_F(ZipLogFilesTest, EntriesAreFileNamesInOrderDuplicatesIncluded) {
  // 300000 identical bytes shrink to a few hundred when deflated, so the 10000-byte limit below
  // fails if the entries are only stored.
  std::string big(300000, 'L');  // compresses: level 9 must actually deflate
  std::string a = Write("one/install.log", "first\n");
  std::string b = Write("two/install.log", "second\n");
  std::string c = Write("package_msi.log", big);
  // The file a appears twice, so the archive must hold a duplicate entry rather than drop or merge
  // it.
  ASSERT_TRUE(ZipLogFiles({a, b, c, a}, archive()));
  auto entries = ReadZip(archive());
  ASSERT_EQ(entries.size(), 4u);
  // Both install.log files keep only their file name, so two entries share the name and differ by
  // content and position.
  EXPECT_EQ(entries[0], std::make_pair(std::string("install.log"), std::string("first\n")));
  EXPECT_EQ(entries[1], std::make_pair(std::string("install.log"), std::string("second\n")));
  EXPECT_EQ(entries[2], std::make_pair(std::string("package_msi.log"), big));
  EXPECT_EQ(entries[3].second, "first\n");
  EXPECT_LT(fs::file_size(archive()), 10000u);
}

TEST_F(ZipLogFilesTest, VanishedFileIsSkippedButNothingAtAllIsNoArchive) {
  std::string kept = Write("installer.log", "kept");
  std::string gone = (machine_.root() / "gone.log").string();
  // The missing file is listed first; it is skipped, and the archive still succeeds because one
  // file was added.
  ASSERT_TRUE(ZipLogFiles({gone, kept}, archive()));
  auto entries = ReadZip(archive());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "installer.log");
  // The archive is removed so the failing calls below cannot be mistaken for success by finding
  // the earlier file.
  fs::remove(archive());
  EXPECT_FALSE(ZipLogFiles({gone}, archive()));
  EXPECT_FALSE(ZipLogFiles({}, archive()));
}

TEST_F(ZipLogFilesTest, UnacceptableNameOrUnreadableFileFailsTheArchive) {
  std::string good = Write("installer.log", "x");
  // The colon in the file name makes the whole archive fail, even though a good file comes first.
  EXPECT_FALSE(ZipLogFiles({good, Write("c:drive.log", "x")}, archive()));
  EXPECT_FALSE(ZipLogFiles({good, Write("back\\slash.log", "x")}, archive()));
  // A directory with a log-like name exists but cannot be read as a file, which fails the archive
  // instead of being skipped.
  fs::create_directories(machine_.root() / "folder.log");
  EXPECT_FALSE(ZipLogFiles({good, (machine_.root() / "folder.log").string()}, archive()));
}

TEST(ErrorReport, EntryNamesAndUploadPath) {
  const std::pair<const char*, bool> names[] = {
      {"installer_log_20260101.txt", true},
      {"", false},
      {"/abs.log", false},
      {"a\\b.log", false},
      {"c:x", false},
      {"a b.log", true},
  };
  // The name is streamed into the failure message so a failing row of the table can be identified.
  for (const auto& [name, ok] : names) EXPECT_EQ(IsAcceptableEntryName(name), ok) << name;
  EXPECT_EQ(ErrorReportPath("0A1B-2C", "ff00"), "/v1/reportError?token=0A1B-2C&machineId=ff00");
}

}  // namespace
}  // namespace launchweave::services
