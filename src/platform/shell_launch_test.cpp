/*
 * Tests how a shell launch is planned, whom it runs as, and how a plan is started. PlanShellLaunch
 * turns a file and its parameters into an argv. Programs run directly, and everything else goes
 * through xdg-open. DesktopUserFor picks the account a root process drops to. SetShellLauncher
 * lets a test capture plans instead of starting anything, while RunShellLaunchPlan really starts
 * the child. The fixture's temporary folder receives the files that children write.
 */
#include "platform/shell_launch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/temp_folder.h"

namespace launchweave::platform {
namespace {

class ShellLaunchTest : public ::testing::Test {
 protected:
  // The folder is opened to all users so that a child running as 65534 in the root test can still
  // write its output into it.
  void SetUp() override {
    folder_ = CreateUniqueTempFolder().value_or("");
    ASSERT_FALSE(folder_.empty());
    chmod(folder_.c_str(), 0777);
  }
  void TearDown() override {
    // Clears the injected launcher so that a capturing launcher cannot reach later tests.
    SetShellLauncher(nullptr);
    DeleteFolderTree(folder_);
  }
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
  }
  // Waits (bounded) for a file that a started child writes.
  std::string WaitForFile(const std::string& path) {
    // 200 tries of 25 ms give about 5 seconds. The text counts only once it ends in a newline, and
    // an empty string means it never did.
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      if (!text.str().empty() && text.str().back() == '\n') return text.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "";
  }
  std::string folder_;
};

// A non-root context with effective uid 1000, so no plan made with it should carry a user to drop
// to.
ShellContext UserContext() {
  ShellContext context;
  context.effective_uid = 1000;
  return context;
}

// URLs and mailto go to xdg-open without their parameters. An executable gets its parameters
// split, with quotes grouping "two words" and the backslashes kept. A plain document or a folder
// goes to xdg-open without parameters. A missing file, a Windows path or an empty name fails with
// an empty argv.
TEST_F(ShellLaunchTest, PlansProgramsDirectlyAndEverythingElseThroughXdgOpen) {
  const std::string program = Write("tool", "#!/bin/sh\n", 0755);
  const std::string document = Write("readme.txt", "hello", 0644);
  struct Case {
    std::string file, parameters;
    HRESULT hr;
    std::vector<std::string> argv;
  } cases[] = {
      {"https://example.invalid/page?a=1",
       "ignored",
       S_OK,
       {"xdg-open", "https://example.invalid/page?a=1"}},
      {"mailto:someone@example.invalid", "", S_OK, {"xdg-open", "mailto:someone@example.invalid"}},
      {program,
       R"(-a "two words" back\\slash)",
       S_OK,
       {program, "-a", "two words", R"(back\\slash)"}},
      {program, "", S_OK, {program}},
      {document, "x", S_OK, {"xdg-open", document}},
      {folder_, "", S_OK, {"xdg-open", folder_}},
      {folder_ + "/missing.txt", "", HRESULT_FILE_NOT_FOUND, {}},
      {"C:\\Program Files\\x.exe", "", HRESULT_FILE_NOT_FOUND, {}},
      {"", "", HRESULT_FILE_NOT_FOUND, {}},
  };
  for (const Case& c : cases) {
    ShellLaunchPlan plan;
    EXPECT_EQ(PlanShellLaunch(c.file, c.parameters, UserContext(), &plan), c.hr) << c.file;
    EXPECT_EQ(plan.argv, c.argv) << c.file;
    EXPECT_FALSE(plan.user.has_value()) << c.file;
  }
}

// Only root with SUDO_UID or PKEXEC_UID naming a non-root numeric uid drops. SUDO_GID 27 overrides
// the group. Without a passwd entry, uid 4321 is also used as the gid and the name stays empty.
TEST(DesktopUser, DropsOnlyFromRootToTheUserItRunsFor) {
  auto lookup = [](uid_t uid) -> std::optional<DesktopUser> {
    if (uid == 1000) return DesktopUser{1000, 1000, "ada", "/home/ada"};
    return std::nullopt;
  };
  struct Case {
    const char* what;
    uid_t euid;
    std::string sudo_uid, sudo_gid, pkexec_uid;
    std::optional<uid_t> uid;
    gid_t gid;
    std::string name;
  } cases[] = {
      {"not root", 1000, "1000", "", "", std::nullopt, 0, ""},
      {"root by itself", 0, "", "", "", std::nullopt, 0, ""},
      {"sudo", 0, "1000", "", "", 1000, 1000, "ada"},
      {"sudo with its group", 0, "1000", "27", "", 1000, 27, "ada"},
      {"pkexec", 0, "", "", "1000", 1000, 1000, "ada"},
      {"sudo from root", 0, "0", "", "", std::nullopt, 0, ""},
      {"garbage", 0, "12ab", "", "", std::nullopt, 0, ""},
      {"negative", 0, "-5", "", "", std::nullopt, 0, ""},
      {"no passwd entry", 0, "4321", "", "", 4321, 4321, ""},
  };
  for (const Case& c : cases) {
    ShellContext context{c.euid, c.sudo_uid, c.sudo_gid, c.pkexec_uid, lookup};
    const std::optional<DesktopUser> user = DesktopUserFor(context);
    ASSERT_EQ(user.has_value(), c.uid.has_value()) << c.what;
    if (!user) continue;
    EXPECT_EQ(user->uid, *c.uid) << c.what;
    EXPECT_EQ(user->gid, c.gid) << c.what;
    EXPECT_EQ(user->name, c.name) << c.what;
  }
}

// The launcher's own result, here E_ACCESSDENIED, is what ShellLaunch returns.
TEST_F(ShellLaunchTest, AnInjectedLauncherReceivesThePlanInsteadOfStartingAnything) {
  std::vector<ShellLaunchPlan> plans;
  SetShellLauncher([&](const ShellLaunchPlan& plan) {
    plans.push_back(plan);
    return E_ACCESSDENIED;
  });
  EXPECT_EQ(ShellLaunch("https://example.invalid/", ""), E_ACCESSDENIED);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].argv, (std::vector<std::string>{"xdg-open", "https://example.invalid/"}));
  // A missing file fails while planning, so the launcher is never called.
  EXPECT_EQ(ShellLaunch(folder_ + "/missing", ""), HRESULT_FILE_NOT_FOUND);
  EXPECT_EQ(plans.size(), 1u) << "a missing file is not handed to the launcher";
}

TEST_F(ShellLaunchTest, StartsProgramsAndReportsWhatCannotStart) {
  const std::string out = folder_ + "/out.txt";
  // Writes the arguments joined by '|' to a .tmp file and then moves it, so WaitForFile never sees
  // a half-written file.
  const std::string program = Write("tool",
                                    "#!/bin/sh\nprintf '%s|' \"$@\" > " + out + ".tmp\necho >> " +
                                        out + ".tmp\nmv " + out + ".tmp " + out + "\n",
                                    0755);
  EXPECT_EQ(RunShellLaunchPlan({{program, "one", "two words"}, std::nullopt}), S_OK);
  EXPECT_EQ(WaitForFile(out), "one|two words|\n");

  // A missing path and a program not found on the search path both report file-not-found.
  EXPECT_EQ(RunShellLaunchPlan({{folder_ + "/missing"}, std::nullopt}), HRESULT_FILE_NOT_FOUND);
  EXPECT_EQ(RunShellLaunchPlan({{"no-such-program-anywhere"}, std::nullopt}),
            HRESULT_FILE_NOT_FOUND);
  const std::string plain = Write("plain", "#!/bin/sh\n", 0644);
  // A file with mode 0644 cannot be executed, so the launch reports access denied.
  EXPECT_EQ(RunShellLaunchPlan({{plain}, std::nullopt}), E_ACCESSDENIED);
}

TEST_F(ShellLaunchTest, AsRootTheChildRunsAsTheDesktopUser) {
  // Only root can drop to another account. The child then reports its uid, gid and HOME as
  // nobody's.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string out = folder_ + "/id.txt";
  const DesktopUser nobody{65534, 65534, "", "/nonexistent"};
  ASSERT_EQ(
      RunShellLaunchPlan({{"/bin/sh", "-c", "echo $(id -u):$(id -g):$HOME > " + out}, nobody}),
      S_OK);
  EXPECT_EQ(WaitForFile(out), "65534:65534:/nonexistent\n");
}

// Descriptors that libraries open without close-on-exec (curl's sockets, a lock file) must not
// reach a package installer or the user's browser: each child lists its own descriptors.
TEST_F(ShellLaunchTest, ChildrenGetNoDescriptorButTheStandardOnes) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);  // no SOCK_CLOEXEC, as curl's
  // The descriptors are copied to the high numbers 100 and 101, which a child inherits unless the
  // launcher closes them.
  ASSERT_EQ(dup2(sockets[0], 100), 100);
  ASSERT_EQ(dup2(sockets[1], 101), 101);
  close(sockets[0]);
  close(sockets[1]);
  // ls's own listing of /proc/self/fd is its descriptor 3.
  const auto list_into = [](const std::string& out) {
    return "ls /proc/self/fd | tr '\\n' ' ' > '" + out + ".tmp'; echo >> '" + out + ".tmp'; mv '" +
           out + ".tmp' '" + out + "'";
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& script)> start;
  } cases[] = {
      {"started process",
       [](const std::string& script) {
         auto pid = StartProcessArgv("/bin/sh", {"sh", "-c", script});
         ASSERT_TRUE(pid);
         EXPECT_EQ(WaitProcess(*pid), 0);
       }},
      {"shell launch",
       [](const std::string& script) {
         EXPECT_EQ(RunShellLaunchPlan({{"/bin/sh", "-c", script}, std::nullopt}), S_OK);
       }},
  };
  for (const Case& c : cases) {
    const std::string out = folder_ + "/" + c.name + ".txt";
    c.start(list_into(out));
    // Both ways of starting a child must leave only 0, 1 and 2, plus ls's own listing handle as 3.
    EXPECT_EQ(WaitForFile(out), "0 1 2 3 \n") << c.name;
  }
  // Closes the copies so that they do not reach later tests.
  close(100);
  close(101);
}

}  // namespace
}  // namespace launchweave::platform
