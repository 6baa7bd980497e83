/*
 * Tests the end-of-run steps: the final-status arithmetic, removal of the ZIP folders named by
 * properties, the kept log copy with its property dump, the fallback when another account owns the
 * log folder, and the resume restore with its deletion of the record. The file tests run in a
 * fresh mkdtemp folder, with TMPDIR and LAUNCHWEAVE_ROOT pointed inside it.
 */
#include "app/shutdown_steps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/resume_restore.h"
#include "support/other_account.h"
#include "support/registry.h"

namespace launchweave {
namespace {

namespace fs = std::filesystem;

TEST(FinalStatus, AdjustsOnlySuccessAndErrorStatuses) {
  struct Case {
    int status;
    const char* option;
    int final_status;
  };
  // 0 becomes 3, and 0 with Modify becomes 73; 1 with Remove gives 91 and 2 with Repair gives 82.
  // The option match is case-sensitive, so "remove" adds nothing, and 4 and 5 stay as they are.
  const Case cases[] = {
      {0, "", 3},       {0, "Modify", 73}, {1, "Remove", 91}, {2, "Repair", 82},
      {3, "remove", 3}, {5, "Remove", 5},  {4, "Modify", 4},  {2, "", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FinalStatus(c.status, c.option), c.final_status) << c.status << " " << c.option;
  }
}

class ShutdownFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lwshutXXXXXX";
    dir_ = mkdtemp(pattern);
    fs::create_directories(dir_ + "/tmp");
    setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
    setenv("LAUNCHWEAVE_ROOT", (dir_ + "/root").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv("LAUNCHWEAVE_ROOT");
    fs::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(ShutdownFilesTest, RemovesEveryZipFolderNamedByAProperty) {
  PropertyMap properties;
  // Three names contain the marker, at the start, at the end or in the middle; the fourth does
  // not, and its folder must survive.
  const char* names[] = {"__ZIP_Unzip_Folder__", "/dl/a.zip__ZIP_Unzip_Folder__",
                         "x__ZIP_Unzip_Folder__y", "__ZIP_EXE_Path__"};
  int i = 0;
  for (const char* name : names) {
    // Folders z0 to z3 follow the order of the names above.
    std::string folder = dir_ + "/z" + std::to_string(i++);
    fs::create_directories(folder + "/inner");
    properties[name] = folder;
  }
  RemoveZipFolders(properties);
  EXPECT_FALSE(fs::exists(dir_ + "/z0"));
  EXPECT_FALSE(fs::exists(dir_ + "/z1"));
  EXPECT_FALSE(fs::exists(dir_ + "/z2"));
  EXPECT_TRUE(fs::exists(dir_ + "/z3"));
}

TEST_F(ShutdownFilesTest, KeepsACopyOfTheLogAndDumpsProperties) {
  std::string copy;
  {
    Logger logger;
    PropertyMap properties;
    properties["lang"] = "en";
    properties["Country"] = "";
    DumpProperties(logger, properties);
    copy = KeepLogCopy(logger, "Quillmap");
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(fs::path(copy).parent_path(), fs::path(dir_ + "/tmp/Quillmap_log"));
  }
  // The copy is read only after the logger's scope has ended.
  std::ifstream in(copy);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The format's own "\n" plus the line's ending give the doubled newline after an empty value.
  EXPECT_NE(text.find("DEBUG] Property Country: \n\n"), std::string::npos) << text;
  // "Country" comes before "lang" because uppercase sorts first.
  EXPECT_LT(text.find("Property Country"), text.find("Property lang"));
}

// Another account makes "Quillmap_log" first in a shared temporary folder. The log is not put
// into its folder, nor silently dropped: it is kept in a private folder, and the log and stderr
// say where.
TEST_F(ShutdownFilesTest, ALogFolderAnotherAccountMadeIsNotUsedAndTheLogSaysWhereItWent) {
  if (!testing::OtherAccount::Dropped()) GTEST_SKIP() << "needs root to act as another account";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  // World-writable with the sticky bit, so another account can make entries in it but cannot
  // remove ours.
  ASSERT_EQ(chmod((dir_ + "/tmp").c_str(), 01777), 0);  // as /tmp is
  const std::string taken = dir_ + "/tmp/Quillmap_log";
  {
    testing::OtherAccount other([&taken](testing::OtherAccount&) {
      // The chmod after mkdir sets 0777 whatever the umask, leaving a folder others may write.
      return mkdir(taken.c_str(), 0777) == 0 && chmod(taken.c_str(), 0777) == 0 ? 0 : 1;
    });
    ASSERT_EQ(other.Wait(), 0);
  }
  std::string copy;
  std::string said;
  {
    Logger logger;
    logger.Debug("the run's own line");
    ::testing::internal::CaptureStderr();
    copy = KeepLogCopy(logger, "Quillmap");
    said = ::testing::internal::GetCapturedStderr();
  }
  ASSERT_FALSE(copy.empty()) << "no log was kept";
  // Nothing may be written into the folder the other account made.
  EXPECT_TRUE(fs::is_empty(taken));
  const std::string folder = fs::path(copy).parent_path().string();
  // The fallback folder's name is the taken path followed by "-".
  EXPECT_EQ(folder.rfind(taken + "-", 0), 0u) << folder;
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  // The fallback folder must be owned by this process's account and be private to it.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_NE(said.find("QuillmapInstall: The log is not kept in the usual folder"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(folder), std::string::npos) << said;
  std::ifstream in(copy);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("the run's own line"), std::string::npos);
  // The note is logged before the copy is made, so the kept copy contains it.
  EXPECT_NE(text.find("ERROR] The log is not kept in the usual folder: the folder " + taken +
                      " cannot be used safely"),
            std::string::npos)
      << text;
}

TEST_F(ShutdownFilesTest, ResumeRestoreOnlyInResumeModeAndAlwaysDeletesTheRecord) {
  const std::string record =
      "HKEY_CURRENT_"
      "USER\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24\\ResumeRecord\\ExtractFolders";
  // The record is written afresh for each mode, so both modes start from the same state.
  for (auto mode : {launch::kResumeNone, launch::kResumeInstalling}) {
    ASSERT_TRUE(registry::WriteText(record, "/dl/p.zip__ZIP_Unzip_Folder__", "/tmp/x", false));
    InstallContext context;
    RestoreResumeProperties(context, nullptr, mode);
    auto properties = context.properties().Snapshot();
    // Only a resume mode puts the saved value back into the properties.
    EXPECT_EQ(properties.count("/dl/p.zip__ZIP_Unzip_Folder__"),
              mode == launch::kResumeNone ? 0u : 1u);
    // Both modes must delete the record.
    EXPECT_TRUE(registry::ReadAllValues(record).empty());
  }
}

}  // namespace
}  // namespace launchweave
