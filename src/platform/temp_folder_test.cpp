/*
 * Tests the temporary folders inside a fresh mkdtemp folder that serves as TMPDIR for each test
 * and is removed afterwards, with the old TMPDIR put back. The cases cover the name format and
 * mode, names already taken by folders or links, the named folder, deletion that spares link
 * targets, and failure reports. They also cover cleanup of folders left by ended child processes,
 * next to look-alikes that must survive.
 */
#include "platform/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace launchweave::platform {
namespace {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lwtmpXXXXXX";
    // mkdtemp fills in the X's in place; the folder it makes becomes TMPDIR, so every call below
    // works inside it.
    base_ = mkdtemp(pattern);
    old_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", base_.c_str(), 1);
  }
  void TearDown() override {
    // An empty saved value is treated as unset, so TMPDIR is removed rather than set to an empty
    // string.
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
  // Skips base_ and its slash, and pop_back drops the trailing slash, leaving only the name.
  std::string name = a->substr(base_.size() + 1);
  name.pop_back();
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  // The tick count first, then 16 random digits: two folders of the same tick differ.
  char tick[16];
  std::snprintf(tick, sizeof tick, "%x", TickCount());
  EXPECT_GT(name.size(), 16u);
  // Only digit counts are compared: this TickCount is read later than the one in the name, and the
  // two are expected to have as many hex digits.
  EXPECT_EQ(name.size() - 16, std::string(tick).size()) << name;
  struct stat st {};
  ASSERT_EQ(stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempFolderTest, NeverReusesAnExistingNameOrLink) {
  // Occupy the next few candidate names with a folder and a link to a foreign folder.
  std::string victim = base_ + "/victim";
  std::filesystem::create_directory(victim);
  unsigned int now = TickCount();
  // Occupies the names formed by the current tick and the next 49 values alone, each a link to
  // victim.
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
  // No link was followed, so nothing may have appeared in victim.
  EXPECT_TRUE(std::filesystem::is_empty(victim));
}

// A named folder that is a link, or not private to us, is never used: a private replacement is,
// the same one for every call of the process, and the note says why and where.
TEST_F(TempFolderTest, NamedFolderThatIsNotOursIsReplacedByAPrivateOne) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> arrange;
    const char* why;
  };
  const Case cases[] = {
      {"Link_log",
       [this](const std::string& path) {
         // The usual name becomes a link to another folder inside base_.
         std::filesystem::create_directory(base_ + "/elsewhere");
         std::filesystem::create_directory_symlink(base_ + "/elsewhere", path);
       },
       "symbolic link"},
      {"Open_log",
       [](const std::string& path) {
         mkdir(path.c_str(), 0777);
         // chmod after mkdir, since the umask may have removed the group and other bits.
         chmod(path.c_str(), 0777);
       },
       "mode 0777"},
      {"Others_log",
       [](const std::string& path) {
         mkdir(path.c_str(), 0700);
         // Only root can give the folder to another uid; otherwise the case has no why and is not
         // checked further.
         if (geteuid() == 0) {
           EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
         }
       },
       geteuid() == 0 ? "another account" : nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string usual = base_ + "/" + c.name;
    c.arrange(usual);
    std::string note;
    auto folder = GetNamedTempFolder(c.name, &note);
    // A null why marks a case whose arrangement did not apply, so only the call is made.
    if (c.why == nullptr) continue;
    ASSERT_TRUE(folder) << note;
    // The replacement's path must begin with the usual path followed by a hyphen.
    EXPECT_EQ(folder->rfind(usual + "-", 0), 0u) << *folder;
    struct stat st {};
    ASSERT_EQ(lstat(folder->substr(0, folder->size() - 1).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_NE(note.find(c.why), std::string::npos) << note;
    EXPECT_NE(note.find(*folder), std::string::npos) << note;
    std::string again;
    // A second call must return the same replacement.
    EXPECT_EQ(GetNamedTempFolder(c.name, &again), folder);
  }
  // The link's target must have stayed empty.
  EXPECT_TRUE(std::filesystem::is_empty(base_ + "/elsewhere"));
  std::string note = "stale";
  auto ok = GetNamedTempFolder("Other_log", &note);
  ASSERT_TRUE(ok);
  // An unused name gives the usual path and clears a note that held text.
  EXPECT_EQ(*ok, base_ + "/Other_log/");
  EXPECT_EQ(note, "");
}

TEST_F(TempFolderTest, DeleteTreeRemovesLinksNotTargets) {
  auto folder = CreateUniqueTempFolder();
  ASSERT_TRUE(folder);
  std::string keep = base_ + "/keep.txt";
  std::ofstream(keep) << "x";
  std::filesystem::create_directories(*folder + "a/b");
  std::ofstream(*folder + "a/b/file") << "data";
  // The link points outside the folder to keep, which must survive the deletion.
  std::filesystem::create_symlink(keep, *folder + "a/link");
  EXPECT_TRUE(DeleteFolderTree(*folder));
  EXPECT_FALSE(std::filesystem::exists(*folder));
  EXPECT_TRUE(std::filesystem::exists(keep));
  // The folder is gone, so lstat fails and the call returns false.
  EXPECT_FALSE(DeleteFolderTree(*folder));  // already gone
}

TEST_F(TempFolderTest, MissingTempFolderGivesNothing) {
  // The folder named by TMPDIR does not exist, so TempPath's stat fails.
  setenv("TMPDIR", (base_ + "/missing").c_str(), 1);
  EXPECT_FALSE(TempPath());
  EXPECT_FALSE(CreateUniqueTempFolder());
}

TEST_F(TempFolderTest, FailureSaysWhy) {
  struct Case {
    const char* tmpdir;
    const char* reason;
  };
  // More than 258 characters, so TempPath refuses it before looking at the disk.
  const std::string long_path = "/" + std::string(300, 'x');
  const Case cases[] = {
      {"/nonexistent-launchweave-folder", "no usable temporary folder"},
      {long_path.c_str(), "no usable temporary folder"},
      {"/proc/self", "cannot create a folder in /proc/self/"},  // not writable, even by root
  };
  // The third case passes TempPath, but mkdir fails with an error other than EEXIST, which ends
  // the search at once.
  for (const auto& c : cases) {
    setenv("TMPDIR", c.tmpdir, 1);
    std::string why;
    EXPECT_FALSE(CreateUniqueTempFolder(&why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.tmpdir << ": " << why;
  }
}

// Runs in a child that makes a folder and ends without removing it, as a killed run would.
std::string FolderOfAnEndedProcess() {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "";
  // The child leaves with _exit and skips destructors, so the kernel closes its marker descriptor
  // and drops the lock, just as it would for a killed process.
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string folder = CreateUniqueTempFolder().value_or("");
    if (write(pipe_fds[1], folder.data(), folder.size()) < 0) _exit(1);
    _exit(0);
  }
  // Closing the parent's write end lets read see end of file once the child has exited. A failed
  // fork also comes here and ends with an empty string.
  close(pipe_fds[1]);
  std::string folder;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    folder.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  // Waiting ensures the child, and with it the marker lock, is gone before the caller cleans.
  waitpid(child, nullptr, 0);
  return folder;
}

TEST_F(TempFolderTest, OnlyAbandonedFoldersThatAreProvablyOursAreCleaned) {
  const std::string abandoned = FolderOfAnEndedProcess();
  ASSERT_FALSE(abandoned.empty());
  std::ofstream(abandoned + "left.txt") << "debris";
  // This process still holds the marker lock of this folder, so the cleaner's flock fails and the
  // folder stays.
  auto in_use = CreateUniqueTempFolder();  // this process lives: its folder stays
  ASSERT_TRUE(in_use);

  // Look-alikes with hexadecimal names that must stay.
  auto look_alike = [this](const std::string& name) { return base_ + "/" + name; };
  // Twenty hex characters, within IsHexName's range of 17 to 24, so the scan does consider these
  // look-alikes.
  const std::string no_marker = look_alike("1234567890abcdef0123");
  std::filesystem::create_directory(no_marker);
  chmod(no_marker.c_str(), 0700);
  const std::string wrong_marker = look_alike("2234567890abcdef0123");
  std::filesystem::create_directory(wrong_marker);
  chmod(wrong_marker.c_str(), 0700);
  // A marker is present, but its text differs from the expected one.
  std::ofstream(wrong_marker + "/" + kTempFolderMarker) << "someone else's\n";
  const std::string open_mode = FolderOfAnEndedProcess();
  // This abandoned unique folder now fails the check for exact mode 0700.
  chmod(open_mode.c_str(), 0755);
  const std::string link = look_alike("3234567890abcdef0123");
  const std::string target_of_link = FolderOfAnEndedProcess();
  // The link's name passes IsHexName, but fstatat without following sees a link. Its target is a
  // separate abandoned folder in base_ and is cleaned under its own name.
  std::filesystem::create_directory_symlink(target_of_link, link);

  std::vector<std::string> seen;
  int removed =
      CleanAbandonedTempFolders([&seen](const std::string& folder) { seen.push_back(folder); });
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_FALSE(std::filesystem::exists(target_of_link));  // abandoned itself, under its own name
  // The two removed folders are abandoned and target_of_link.
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(seen.size(), 2u);
  for (const std::string& kept : {*in_use, no_marker, wrong_marker, open_mode}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));  // the link itself is not ours to judge
}

}  // namespace
}  // namespace launchweave::platform
