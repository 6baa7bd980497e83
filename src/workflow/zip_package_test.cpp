/*
 * Tests UnzipPackage's search order and failure codes, the install counters that extraction
 * advances, the file CRC helper, and the zip-mode progress reporter. Each test builds its archives
 * in memory with the zip fixture and writes them under scratch_. Extraction lands under tmp_,
 * where the checks look for results and for escaped files. Most tests run a table of cases, with
 * SCOPED_TRACE naming the failing case.
 */
#include "workflow/zip_package.h"

#include <zlib.h>

#include <filesystem>

#include "support/zip_fixture.h"
#include "workflow/file_crc.h"
#include "workflow/progress_reporter.h"
#include "workflow/workflow_test_fixture.h"

namespace launchweave::workflow {
namespace {

namespace fs = std::filesystem;
using zip::testing::BuildArchive;
using zip::testing::FileEntry;
using zip::testing::FixtureEntry;
using zip::testing::FolderEntry;
using zip::testing::WriteFileBytes;

class ZipPackageTest : public testing::WorkflowTest {
 protected:
  // Writes the archive built from entries to scratch_/name and returns that path for UnzipPackage.
  std::string WritePackage(const std::string& name, const std::vector<FixtureEntry>& entries) {
    const std::string path = scratch_ / name;
    WriteFileBytes(path, BuildArchive(entries));
    return path;
  }
};

TEST_F(ZipPackageTest, FindsTheSetupProgramAtTheTopFirstThenDepthFirst) {
  struct Case {
    const char* name;
    std::vector<FixtureEntry> entries;
    const char* setup_subfolder;  // relative to the extraction folder; nullptr: none
  };
  // "top" checks that the top folder wins over "b/". "order" checks that "a" sorts before "z" and
  // that the empty "m/" changes nothing. In "none", "setup.exe.d/" is a folder, not a file named
  // setup.exe.
  const std::vector<Case> cases = {
      {"top.zip", {FileEntry("b/setup.exe", "b"), FileEntry("setup.exe", "top")}, ""},
      {"tools.zip", {FileEntry("readme.txt", "r"), FileEntry("tools/setup.exe", "t")}, "tools"},
      {"order.zip",
       {FileEntry("z/setup.exe", "z"), FileEntry("a/deep/setup.exe", "a"), FolderEntry("m/")},
       "a/deep"},
      {"none.zip", {FileEntry("tools/install.exe", "x"), FolderEntry("setup.exe.d/")}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnzipResult result = UnzipPackage(*host_, WritePackage(c.name, c.entries));
    ASSERT_FALSE(result.folder.empty());
    EXPECT_TRUE(result.folder.starts_with(tmp_));
    // kFileNotExist (2) keeps the extracted files, so tools/install.exe must still exist.
    if (c.setup_subfolder == nullptr) {
      EXPECT_EQ(result.code, 2);
      EXPECT_TRUE(Logged("Can not find setup.exe, unzip path : " + result.folder));
      EXPECT_TRUE(fs::exists(fs::path(result.folder) / "tools/install.exe"));
      continue;
    }
    EXPECT_EQ(result.code, 0);
    // Both sides are normalized because result.folder ends in "/", and the top-level case appends
    // an empty subfolder.
    EXPECT_EQ(fs::path(result.setup_folder).lexically_normal(),
              (fs::path(result.folder) / c.setup_subfolder).lexically_normal());
    EXPECT_TRUE(fs::exists(fs::path(result.setup_folder) / "setup.exe"));
  }
}

TEST_F(ZipPackageTest, BadPackagesFailWithTheirCodes) {
  const std::string good = BuildArchive({FileEntry("setup.exe", std::string(5000, 's'))});
  struct Case {
    const char* name;
    std::string bytes;
    int32_t code;
    bool creates_folder;
  };
  // The ".msp" package is rejected by its extension before any folder is created. Every other case
  // creates a folder and then fails with kFailure (4). missing.zip is never written, so opening it
  // fails with ENOENT.
  const std::vector<Case> cases = {
      {"package.msp", good, 4, false},
      {"traversal.zip", BuildArchive({FileEntry("../evil.exe", "x"), FileEntry("setup.exe", "s")}),
       4, true},
      {"absolute.zip", BuildArchive({FileEntry("/tmp/evil.exe", "x")}), 4, true},
      {"truncated.zip", good.substr(0, good.size() / 2), 4, true},
      {"missing.zip", "", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_ / c.name;
    if (std::string(c.name) != "missing.zip") WriteFileBytes(path, c.bytes);
    UnzipResult result = UnzipPackage(*host_, path);
    EXPECT_EQ(result.code, c.code);
    EXPECT_TRUE(result.setup_folder.empty());
    EXPECT_EQ(!result.folder.empty(), c.creates_folder);
    if (c.creates_folder) {
      EXPECT_TRUE(Logged("Unzip failed, package_path: " + path + ", unzip to: " + result.folder))
          << "log lines: " << LogLines().size();
    }
  }
  // Neither traversal entry may land beside the package or at the top of the temporary folder.
  EXPECT_FALSE(fs::exists(scratch_ / "evil.exe"));
  EXPECT_FALSE(fs::exists(tmp_ + "/evil.exe"));
}

TEST_F(ZipPackageTest, ExtractionProgressReachesTheInstallCounters) {
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 20; ++i) entries.push_back(FileEntry("f" + std::to_string(i), "data"));
  entries.push_back(FileEntry("setup.exe", "s"));
  UnzipResult result = UnzipPackage(*host_, WritePackage("many.zip", entries));
  ASSERT_EQ(result.code, 0);
  // Extraction counts one unit per entry: 20 files plus setup.exe gives 21.
  EXPECT_EQ(properties().GetInstallTotal(), 21);
  EXPECT_EQ(properties().GetInstallCurrent(), 2);  // 21 done × 0.1, truncated
}

TEST(FileCrc, MatchesTheStandardCheckValueAcrossBlocks) {
  launchweave::testing::ScratchFolder scratch;
  launchweave::testing::WriteFile(scratch / "check", "123456789");
  EXPECT_EQ(ComputeFileCrc(scratch / "check"), 3421780262u);
  // Larger than one read block: the register carries over between blocks.
  const std::string big = zip::testing::NoiseBytes(3 * 1048576 + 17, 5);
  launchweave::testing::WriteFile(scratch / "big", big);
  // The expected value comes from zlib's crc32 over the whole buffer in one call. The helper's
  // block-by-block result must equal it.
  EXPECT_EQ(ComputeFileCrc(scratch / "big"),
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(big.data()),
                                        static_cast<uInt>(big.size()))));
  // A file that does not exist yields nullopt rather than a checksum.
  EXPECT_EQ(ComputeFileCrc(scratch / "absent"), std::nullopt);
}

// The zip-mode reporter shows extraction in the last 5 % of the download bar and must not divide
// by an entry count of zero.
TEST(ProgressReporter, ZipModeScalesIntoTheDownloadBarWithoutAZeroDivisor) {
  struct Case {
    int32_t install_current;
    int32_t install_total;
    int32_t shown;
  };
  // The shown value is the download total of 1000 with extraction in its last 50. 5 of 100 shows
  // 975 and 10 of 100 reaches 1000, so the bar fills at a tenth of install_total. A total of 0
  // shows 950 instead of dividing.
  const Case cases[] = {{0, 0, 950}, {0, 10, 950}, {5, 100, 975}, {10, 100, 1000}};
  for (const Case& c : cases) {
    PropertyStore properties;
    properties.SetProperty(kExtractInDownloadProgress, "true");
    properties.SetDownloadTotal(1000);
    properties.SetInstallCurrent(static_cast<uint32_t>(c.install_current));
    properties.SetInstallTotal(static_cast<uint32_t>(c.install_total));
    auto callback = std::make_shared<testing::RecordingCallback>();
    ReporterContext context(properties, callback.get(), "p.zip");
    ReporterThread reporter;
    ASSERT_TRUE(reporter.Start(InstallProgressReporter, context));
    // Waits up to about five seconds for the reporter's first callback before ending it.
    for (int i = 0; i < 5000 && callback->calls().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Ends the reporter, which must then deliver a last call with result 0 and a final result of
    // 0.
    FinalCallback(context, 0, CounterKind::kDownload);
    reporter.Join();
    const auto calls = callback->calls();
    ASSERT_GE(calls.size(), 2u);
    // The first call is a progress report (result 10) against the download total.
    EXPECT_EQ(calls.front().result, 10);
    EXPECT_EQ(calls.front().total, 1000);
    EXPECT_EQ(calls.front().current, c.shown) << c.install_current << "/" << c.install_total;
    EXPECT_EQ(calls.back().result, 0);
    EXPECT_EQ(callback->Final().result, 0);
  }
}

}  // namespace
}  // namespace launchweave::workflow
