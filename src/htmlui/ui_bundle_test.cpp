/*
 * Tests UiBundle against executables made by appending a ZIP archive, and optional padded
 * certificate-like bytes, to a copy of /bin/true inside a fresh folder whose tmp subfolder becomes
 * TMPDIR. Each test checks the extracted flag, the extracted files against the test bundle folder,
 * the order of the log lines, and that no temporary folder is left after destruction. Hostile
 * archives must fail without writing outside the folder. The last test extracts the bundle that
 * the build appended to the test binary itself.
 */
#include "htmlui/ui_bundle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "support/zip_fixture.h"

namespace launchweave::htmlui {
namespace {

namespace fs = std::filesystem;
using zip::testing::BuildArchive;
using zip::testing::FileEntry;
using zip::testing::FixtureEntry;
using zip::testing::NoiseBytes;
using zip::testing::ReadFileBytes;
using zip::testing::WriteFileBytes;

// The files of the test bundle folder by name, as the build appended them to this binary.
std::map<std::string, std::string> BundleFiles() {
  std::map<std::string, std::string> files;
  // Keys are paths relative to the bundle folder, which is also where UiBundle places each file
  // under its own folder.
  for (const auto& e : fs::recursive_directory_iterator(LW_TEST_BUNDLE_FOLDER)) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), LW_TEST_BUNDLE_FOLDER).string()] =
          ReadFileBytes(e.path().string());
    }
  }
  return files;
}

std::vector<FixtureEntry> BundleEntries() {
  std::vector<FixtureEntry> entries;
  // The map's sorted order gives the archive the same entry order on every call.
  for (const auto& [name, data] : BundleFiles()) entries.push_back(FileEntry(name, data));
  return entries;
}

// What the publisher's stamping tool appends: padding to a multiple of 8, then a WIN_CERTIFICATE
// (length, revision 2.0, PKCS#7 type) and its signature bytes; size bytes in all.
std::string CertificateTable(size_t file_size, size_t size) {
  // Example: file_size 1003 and size 5000 give (8 - 3) % 8 = 5 zero bytes; 4995 bytes remain, so
  // 4995 is written little-endian, then the four fixed bytes, then 4987 noise bytes, which makes
  // 5000 in all. When size is smaller than the padding, only size zero bytes are written.
  std::string table(std::min<size_t>((8 - file_size % 8) % 8, size), '\0');
  // With fewer than 8 bytes left after padding there is no room for a header, so only noise
  // follows.
  if (size - table.size() >= 8) {
    uint32_t length = static_cast<uint32_t>(size - table.size());
    for (int i = 0; i < 4; ++i) table += static_cast<char>((length >> (8 * i)) & 0xFF);
    table += std::string("\x00\x02\x02\x00", 4);
  }
  return table + NoiseBytes(size - table.size(), 9);
}

// A fake machine's temporary folder (TMPDIR) with the logger in it; executables are built
// beside it, outside TMPDIR, so that every folder in TMPDIR but the logger's is the bundle's.
class UiBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lw_bundle_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "tmp");
    const char* old = getenv("TMPDIR");
    // The previous TMPDIR is saved so that TearDown can restore it, or unset it when there was
    // none.
    if (old != nullptr) saved_tmpdir_ = old;
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    // The logger is made after TMPDIR is switched, so its folder lands in root_/tmp, where
    // Leftovers skips it.
    logger_ = std::make_unique<Logger>();
    ASSERT_TRUE(logger_->is_open());
  }
  void TearDown() override {
    // The logger is released before remove_all deletes the tree that holds its file.
    logger_.reset();
    if (saved_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    fs::remove_all(root_);
  }

  // /bin/true with the archive and trailing bytes appended.
  std::string MakeExecutable(const std::string& archive, size_t trailing) {
    std::string image = ReadFileBytes("/bin/true");
    EXPECT_GT(image.size(), 1000u);
    std::string bytes = image + archive;
    // The padding is sized against image plus archive, so it aligns the whole file to a multiple
    // of 8.
    bytes += CertificateTable(bytes.size(), trailing);
    // Every call writes the same path, so each case overwrites the previous executable.
    std::string path = (root_ / "QuillmapInstall").string();
    WriteFileBytes(path, bytes);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  std::string Log() const { return ReadFileBytes(logger_->path()); }

  // Folders in TMPDIR other than the logger's.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    fs::path logger_folder = fs::path(logger_->folder()).parent_path();
    for (const auto& e : fs::directory_iterator(root_ / "tmp")) {
      if (e.path() != logger_folder) found.push_back(e.path().string());
    }
    return found;
  }

  fs::path root_;
  std::optional<std::string> saved_tmpdir_;
  std::unique_ptr<Logger> logger_;
};

TEST_F(UiBundleTest, ExtractsWithOrWithoutTrailingDataInsideTheSearchWindow) {
  const std::string archive = BuildArchive(BundleEntries());
  // The cases pin the boundary: 65535 trailing bytes still extract, and 65536 do not.
  const struct {
    const char* what;
    size_t trailing;
    bool extracted;
  } cases[] = {
      {"no certificate table", 0, true},
      {"certificate table of 5000 bytes", 5000, true},
      {"trailing data filling the window", 65535, true},
      {"trailing data one byte beyond the window", 65536, false},
      {"large trailing data", 200000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string exe = MakeExecutable(archive, c.trailing);
    // The logger accumulates across cases, so only what this case writes is examined.
    const size_t log_start = Log().size();
    std::string folder;
    {
      UiBundle bundle(logger_.get(), exe);
      folder = bundle.folder();
      // Even a failed extraction has a folder, because the folder is made before extraction
      // starts.
      ASSERT_FALSE(folder.empty());
      EXPECT_EQ(folder.back(), '/');
      EXPECT_EQ(bundle.extracted(), c.extracted);
      if (c.extracted) {
        for (const auto& [name, data] : BundleFiles()) {
          EXPECT_EQ(ReadFileBytes(folder + name), data) << name;
        }
        EXPECT_EQ(bundle.StartPage(), folder + "Load.html");
        std::string log = Log().substr(log_start);
        // The trailing newline keeps this search from matching the longer "finished" line.
        size_t start = log.find("DEBUG] Load Resource from pe.\n");
        size_t finished = log.find("DEBUG] Load Resource from pe finished.");
        size_t success =
            log.find("DEBUG] load resource success, temporary folder path : " + folder);
        ASSERT_NE(start, std::string::npos);
        ASSERT_NE(finished, std::string::npos);
        ASSERT_NE(success, std::string::npos);
        EXPECT_LT(start, finished);
        EXPECT_LT(finished, success);
      } else {
        std::string log = Log().substr(log_start);
        EXPECT_NE(log.find("ERROR] Load Resource from pe failed."), std::string::npos);
        EXPECT_EQ(log.find("load resource success"), std::string::npos);
      }
    }
    // Checked after the block, once the destructor has deleted the folder.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(Leftovers().empty());
  }
}

// The key is read once, right after extraction: what the page or anyone else later writes into
// the extracted folder changes nothing.
TEST_F(UiBundleTest, PublisherKeyComesFromTheBundleOnlyAtExtraction) {
  {
    UiBundle bundle(logger_.get(), MakeExecutable(BuildArchive(BundleEntries()), 0));
    ASSERT_TRUE(bundle.extracted());
    // A bundle without a key file gives nullopt, not an empty string.
    EXPECT_FALSE(bundle.publisher_key());
  }
  std::vector<FixtureEntry> entries = BundleEntries();
  entries.push_back(FileEntry(kPublisherKeyPath, "stamped key"));
  UiBundle bundle(logger_.get(), MakeExecutable(BuildArchive(entries), 0));
  ASSERT_TRUE(bundle.extracted());
  EXPECT_EQ(bundle.publisher_key(), "stamped key");
  WriteFileBytes(bundle.folder() + kPublisherKeyPath, "another key");
  EXPECT_EQ(bundle.publisher_key(), "stamped key");
  EXPECT_NE(Log().find("The publisher's key is stamped"), std::string::npos);
}

TEST_F(UiBundleTest, HostileOrBrokenBundleFailsCleanly) {
  FixtureEntry bomb = FileEntry("pages/bomb.html", "x", false);
  // The entry holds one byte but declares 2^50; the case expects extraction to refuse it.
  bomb.declared_size = uint64_t{1} << 50;
  const std::string good = BuildArchive(BundleEntries());
  // Writes value little-endian at from_end bytes before the end. Counting back as in a ZIP end
  // record without a comment, 22 - 8 lands on the two entry counts (0x00010002 writes 2 and 1), 22
  // - 12 on the directory size and 22 - 16 on its offset.
  auto patched = [&good](size_t from_end, uint32_t value) {
    std::string bytes = good;
    for (int i = 0; i < 4; ++i) {
      bytes[bytes.size() - from_end + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"traversal name",
       BuildArchive({FileEntry("Load.html", "<html>"), FileEntry("../../escaped.html", "x")})},
      {"absolute name", BuildArchive({FileEntry((root_ / "escaped.html").string(), "x")})},
      {"bomb entry", BuildArchive({FileEntry("Load.html", "<html>"), bomb})},
      {"entry counts differ", patched(22 - 8, 0x00010002)},
      {"central directory size outside the file", patched(22 - 12, 0x7FFFFFFF)},
      {"central directory offset outside the file", patched(22 - 16, 0x7FFFFFFF)},
      {"truncated archive", good.substr(0, good.size() / 2)},
      {"no archive", ""},
  };
  for (const auto& [what, archive] : cases) {
    SCOPED_TRACE(what);
    // 5000 trailing bytes extract fine on their own, so only the archive itself can make these
    // cases fail.
    std::string exe = MakeExecutable(archive, 5000);
    {
      UiBundle bundle(logger_.get(), exe);
      EXPECT_FALSE(bundle.extracted());
    }
    EXPECT_NE(Log().find("ERROR] Load Resource from pe failed."), std::string::npos);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_FALSE(fs::exists(root_ / "escaped.html"));
    // Neither the test root nor TMPDIR may receive an entry that names a path outside the folder.
    EXPECT_FALSE(fs::exists(root_ / "tmp" / "escaped.html"));
  }
  // Checked once over the whole log: no case may report success.
  EXPECT_EQ(Log().find("load resource success"), std::string::npos);
}

TEST_F(UiBundleTest, MissingExecutableOrTemporaryFolderIsLogged) {
  {
    // An empty path fails before any file is opened, with its own message.
    UiBundle bundle(logger_.get(), "");
    EXPECT_FALSE(bundle.extracted());
  }
  EXPECT_NE(Log().find("ERROR] get current app full path failed!"), std::string::npos);
  {
    UiBundle bundle(logger_.get(), (root_ / "missing").string());
    EXPECT_FALSE(bundle.extracted());
  }
  EXPECT_NE(Log().find("ERROR] Load Resource from pe failed."), std::string::npos);

  // A TMPDIR that does not exist makes folder creation fail, so extraction is never tried and
  // folder() stays empty.
  setenv("TMPDIR", (root_ / "no such folder").c_str(), 1);
  {
    UiBundle bundle(logger_.get(), MakeExecutable(BuildArchive(BundleEntries()), 0));
    EXPECT_FALSE(bundle.extracted());
    EXPECT_TRUE(bundle.folder().empty());
  }
  EXPECT_NE(Log().find("ERROR] create temporary folder failed!"), std::string::npos);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UiBundleTest, OwnExecutableCarriesTheBundleFromTheBuild) {
  // With the default path, each bundle comes from the running test binary, which the build gave
  // the test bundle's archive.
  UiBundle first(logger_.get());
  UiBundle second(logger_.get());
  ASSERT_TRUE(first.extracted()) << Log();
  ASSERT_TRUE(second.extracted());
  // Two bundles alive at once each get a folder of their own.
  EXPECT_NE(first.folder(), second.folder());
  for (const auto& [name, data] : BundleFiles()) {
    EXPECT_EQ(ReadFileBytes(first.folder() + name), data) << name;
  }
}

}  // namespace
}  // namespace launchweave::htmlui
