#include "platform/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace launchweave::platform {
namespace {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lwtmpXXXXXX";
    base_ = mkdtemp(pattern);
    old_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", base_.c_str(), 1);
  }
  void TearDown() override {
    if (old_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_.c_str(), 1);
    }
    std::filesystem::remove_all(base_);
  }
  std::string base_;
  std::string old_;
};

TEST_F(TempFolderTest, CreatesPrivateHexNamedFolders) {
  auto a = CreateUniqueTempFolder();
  auto b = CreateUniqueTempFolder();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->back(), '/');
  std::string name = a->substr(base_.size() + 1);
  name.pop_back();
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  struct stat st {};
  ASSERT_EQ(stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempFolderTest, NeverReusesAnExistingNameOrLink) {
  // Occupy the next few candidate names with a folder and a link to a foreign folder.
  std::string victim = base_ + "/victim";
  std::filesystem::create_directory(victim);
  unsigned int now = TickCount();
  for (unsigned int i = 0; i < 50; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%x", now + i);
    std::filesystem::create_directory_symlink(victim, base_ + "/" + name);
  }
  auto folder = CreateUniqueTempFolder();
  ASSERT_TRUE(folder);
  struct stat st {};
  ASSERT_EQ(lstat(folder->substr(0, folder->size() - 1).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));  // a real folder, not one of the links
  EXPECT_TRUE(std::filesystem::is_empty(victim));
}

TEST_F(TempFolderTest, NamedFolderRefusesALink) {
  std::filesystem::create_directory(base_ + "/elsewhere");
  std::filesystem::create_directory_symlink(base_ + "/elsewhere", base_ + "/Quillmap_log");
  EXPECT_FALSE(GetNamedTempFolder("Quillmap_log"));
  auto ok = GetNamedTempFolder("Other_log");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, base_ + "/Other_log/");
}

TEST_F(TempFolderTest, DeleteTreeRemovesLinksNotTargets) {
  auto folder = CreateUniqueTempFolder();
  ASSERT_TRUE(folder);
  std::string keep = base_ + "/keep.txt";
  std::ofstream(keep) << "x";
  std::filesystem::create_directories(*folder + "a/b");
  std::ofstream(*folder + "a/b/file") << "data";
  std::filesystem::create_symlink(keep, *folder + "a/link");
  EXPECT_TRUE(DeleteFolderTree(*folder));
  EXPECT_FALSE(std::filesystem::exists(*folder));
  EXPECT_TRUE(std::filesystem::exists(keep));
  EXPECT_FALSE(DeleteFolderTree(*folder));  // already gone
}

TEST_F(TempFolderTest, MissingTempFolderGivesNothing) {
  setenv("TMPDIR", (base_ + "/missing").c_str(), 1);
  EXPECT_FALSE(TempPath());
  EXPECT_FALSE(CreateUniqueTempFolder());
}

}  // namespace
}  // namespace launchweave::platform
