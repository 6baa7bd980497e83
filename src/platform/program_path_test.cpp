/*
 * Checks FindProgramOnPath against a scratch folder tree under /tmp. The fixture puts an
 * executable, a non-executable file and a folder, each named tool, in separate folders, and an
 * executable tool in the folder it makes current. It restores PATH and the current folder
 * afterwards.
 */
#include "platform/program_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace launchweave::platform {
namespace {

namespace fs = std::filesystem;

class ProgramPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/lwpathXXXXXX";
    base_ = mkdtemp(pattern);
    const char* path = std::getenv("PATH");
    // Kept as nullopt when PATH is unset, so TearDown can leave an unset PATH unset rather than
    // empty.
    saved_path_ = path != nullptr ? std::optional<std::string>(path) : std::nullopt;
    saved_cwd_ = fs::current_path();
    // exec/tool runs; plain/tool may not be executed; folder/tool is a folder; the current
    // folder has a tool too, which an empty PATH entry must not reach.
    Make("exec/tool", 0755);
    Make("plain/tool", 0644);
    fs::create_directories(base_ + "/folder/tool");
    Make("cwd/tool", 0755);
    // Entered last, after every file exists, so an empty PATH entry read as the current folder
    // would find cwd/tool.
    fs::current_path(base_ + "/cwd");
  }
  void TearDown() override {
    // Left before remove_all, since the current folder lies inside base_.
    fs::current_path(saved_cwd_);
    if (saved_path_) {
      setenv("PATH", saved_path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    fs::remove_all(base_);
  }
  void Make(const std::string& name, mode_t mode) {
    const std::string path = base_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), mode);
  }
  std::string base_;
  std::optional<std::string> saved_path_;
  fs::path saved_cwd_;
};

TEST_F(ProgramPath, OnlyARegularExecutableFileInAPathFolderCounts) {
  const std::string exec = base_ + "/exec";
  const std::string plain = base_ + "/plain";
  const std::string folder = base_ + "/folder";
  struct Case {
    const char* what;
    std::string path;
    std::string name;
    std::optional<std::string> found;
  } cases[] = {
      {"skips a file without the execute bit and a folder", plain + ":" + folder + ":" + exec,
       "tool", exec + "/tool"},
      {"an empty entry is not the current folder", "::" + plain + ":", "tool", std::nullopt},
      {"a leading empty entry neither", ":" + exec, "tool", exec + "/tool"},
      {"nothing anywhere", exec, "missing", std::nullopt},
      {"a name with a folder is taken as it is", plain, "./tool", "./tool"},
      {"an empty name is nothing", exec, "", std::nullopt},
  };
  // Each case sets its own PATH, and c.what names the failing case in the test output.
  for (const Case& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(FindProgramOnPath(c.name), c.found) << c.what;
  }
}

// An unset PATH and an empty one must fall back to the same system folders, where sh is expected
// under /usr/bin or /bin.
TEST_F(ProgramPath, WithoutPathTheSystemFoldersAreSearched) {
  unsetenv("PATH");
  const std::optional<std::string> sh = FindProgramOnPath("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_TRUE(*sh == "/usr/bin/sh" || *sh == "/bin/sh") << *sh;
  setenv("PATH", "", 1);
  EXPECT_EQ(FindProgramOnPath("sh"), sh);
}

}  // namespace
}  // namespace launchweave::platform
