/*
 * Tests the trusted path functions on a tree built in a scratch folder. A table of cases each
 * alters the tree and then opens one file. Two further tests cover a folder given to another
 * account and the creation of missing folders beside a link.
 */
#include "platform/trusted_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/process_runner.h"

namespace launchweave::platform {
namespace {

namespace fs = std::filesystem;

class TrustedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch root lies on the way to every case's file. Setting it to 0755 keeps a group- or
    // other-writable mode from refusing every case.
    chmod(scratch_.path().c_str(), 0755);
    fs::create_directories(scratch_ / "ok/inner");
    std::ofstream(scratch_ / "ok/inner/file") << "bytes";
  }
  testing::ScratchFolder scratch_;
};

// Each case changes the fixture, then names a file; whether the folder walk and the file open
// accept it.
TEST_F(TrustedPathTest, RefusesLinksAndFoldersOthersCanChange) {
  struct Case {
    const char* name;
    std::function<void(const std::string& base)> arrange;
    const char* file;
    bool accepted;
  };
  // Every case starts from the same tree, ok/inner/file, whose folders belong to this account.
  const Case cases[] = {
      {"plain folders of ours", [](const std::string&) {}, "ok/inner/file", true},
      {"a link at a middle folder",
       [](const std::string& base) { fs::create_directory_symlink(base + "/ok", base + "/via"); },
       "via/inner/file", false},
      {"a link at the file's own folder",
       [](const std::string& base) {
         fs::create_directory_symlink(base + "/ok/inner", base + "/ok/alias");
       },
       "ok/alias/file", false},
      {"a link at the file",
       [](const std::string& base) {
         fs::create_symlink(base + "/ok/inner/file", base + "/ok/inner/link");
       },
       "ok/inner/link", false},
      {"a middle folder others can write",
       [](const std::string& base) { chmod((base + "/ok").c_str(), 0777); }, "ok/inner/file",
       false},
      {"a sticky middle folder others can write, like /tmp",
       [](const std::string& base) { chmod((base + "/ok").c_str(), 01777); }, "ok/inner/file",
       true},
      {"a sticky folder that holds the file",
       [](const std::string& base) { chmod((base + "/ok/inner").c_str(), 01777); }, "ok/inner/file",
       false},
      {"a file others can write",
       [](const std::string& base) { chmod((base + "/ok/inner/file").c_str(), 0666); },
       "ok/inner/file", false},
      {"a way up", [](const std::string&) {}, "ok/../ok/inner/file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is rebuilt for each case so that one case's links and modes do not carry into the
    // next.
    fs::remove_all(scratch_.path());
    fs::create_directories(scratch_.path());
    SetUp();
    c.arrange(scratch_.path());
    std::string why;
    UniqueFd fd = OpenTrustedFile(scratch_ / c.file, O_RDONLY, 0, &why);
    EXPECT_EQ(fd.valid(), c.accepted) << why;
    // A refusal must always come with a message.
    if (!c.accepted) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST_F(TrustedPathTest, RefusesAFolderOfAnotherAccount) {
  // Handing a folder to another owner needs root, so the test skips otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  ASSERT_EQ(chown((scratch_ / "ok").c_str(), 65534, 65534), 0);
  std::string why;
  EXPECT_FALSE(OpenTrustedFolder(scratch_ / "ok/inner", &why));
  EXPECT_NE(why.find("another account"), std::string::npos) << why;
}

TEST_F(TrustedPathTest, CreatesMissingFoldersButNotThroughALink) {
  std::string why;
  EXPECT_TRUE(CreateTrustedFolder(scratch_ / "ok/new/deeper", &why)) << why;
  EXPECT_TRUE(fs::is_directory(scratch_ / "ok/new/deeper"));
  fs::create_directory_symlink(scratch_ / "ok", scratch_ / "via");
  // The walk stops at the link "via" before "other" is made, which the last check confirms in the
  // link's target.
  EXPECT_FALSE(CreateTrustedFolder(scratch_ / "via/other", &why));
  EXPECT_FALSE(fs::exists(scratch_ / "ok/other"));
}

}  // namespace
}  // namespace launchweave::platform
