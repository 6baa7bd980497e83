// Runs the real QuillmapInstall (and the real start-up guard around a scripted installer
// instance) as a user would, each in a fresh temporary folder and state root.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "platform/command_line.h"
#include "platform/single_instance.h"
#include "support/other_account.h"
#include "support/process_runner.h"
#include "support/test_mount.h"

extern char** environ;

namespace launchweave {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// Starts program with args and this process's environment; the caller reaps it.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
using testing::RunProgram;
using testing::ScratchFolder;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(scratch_ / "tmp");
    fs::create_directories(scratch_ / "root");
    fs::create_directories(scratch_ / "dl");
    // The installer service is unreachable: reports fail at once and the run goes on.
    env_ = {{"TMPDIR", scratch_ / "tmp"},
            {"LAUNCHWEAVE_ROOT", scratch_ / "root"},
            {"LAUNCHWEAVE_SERVICE_URL", "https://127.0.0.1:1"},
            // No display: the run ends as soon as the window cannot be shown.
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
  std::string Install(const std::string& source, const std::string& name) {
    std::string path = scratch_ / ("dl/" + name);
    fs::copy_file(source, path);
    return path;
  }
  // The kept copy of the installer instance's log (one run per test).
  std::string KeptLog() {
    fs::path folder = scratch_ / "tmp/Quillmap_log";
    if (!fs::exists(folder)) return {};
    for (const auto& entry : fs::directory_iterator(folder)) return ReadFile(entry.path());
    return {};
  }
  std::vector<std::string> TempEntries() { return Entries(scratch_ / "tmp"); }
  std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  ScratchFolder scratch_;
  std::map<std::string, std::string> env_;
};

TEST_F(StartupTest, LauncherRunsAPrivateCopyAndRemovesIt) {
  std::string exe = Install(LW_INSTALLER_PATH, "Quillmap Setup");
  auto result = RunProgram(exe, {"passthrough=/S x"}, env_);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 0);
  std::string log = KeptLog();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      log, m, std::regex(R"(Command line: "(.*)/([0-9a-f]+)/Quillmap Setup"(.*)\n)")))
      << log;
  EXPECT_EQ(m[1].str(), scratch_ / "tmp");
  EXPECT_EQ(m[3].str(), " passthrough=\"/S x\" run=\"1\" shortcut=\"" + exe + "\"");
  EXPECT_FALSE(fs::exists(scratch_ / ("tmp/" + m[2].str())));  // the copy's folder is gone
  EXPECT_EQ(TempEntries(), std::vector<std::string>{"Quillmap_log"});
}

TEST_F(StartupTest, LauncherPassesAPathWithQuotesWhole) {
  std::string exe = Install(LW_INSTALLER_PATH, "Quillmap \"beta\" Setup\\");
  ASSERT_TRUE(RunProgram(exe, {}, env_).finished);
  std::string log = KeptLog();
  EXPECT_NE(log.find(" run=\"1\" shortcut=" + platform::QuoteAlways(exe) + "\n"), std::string::npos)
      << log;
}

TEST_F(StartupTest, RunArgumentDecidesTheRole) {
  struct Case {
    std::vector<std::string> args;
    bool copies;
  };
  const Case cases[] = {{{"RUN=1"}, false}, {{"xrun=1"}, true}, {{"run=1x"}, true}};
  std::string exe = Install(LW_INSTALLER_PATH, "QuillmapInstall");
  for (const auto& c : cases) {
    fs::remove_all(scratch_ / "tmp/Quillmap_log");
    ASSERT_TRUE(RunProgram(exe, c.args, env_).finished);
    std::string log = KeptLog();
    bool ran_from_copy = log.find("Command line: \"" + exe) == std::string::npos &&
                         log.find("Command line: " + exe) == std::string::npos;
    EXPECT_EQ(ran_from_copy, c.copies) << c.args[0] << "\n" << log;
  }
}

TEST_F(StartupTest, SecondInstanceBringsTheFirstForwardAndEnds) {
  // This test holds the installer's single-instance mutex for the same fake machine, as a
  // running first instance would.
  setenv("LAUNCHWEAVE_ROOT", env_["LAUNCHWEAVE_ROOT"].c_str(), 1);
  auto first = platform::SingleInstanceLock::Acquire("AldmereLaunchWeave");
  unsetenv("LAUNCHWEAVE_ROOT");
  ASSERT_TRUE(first);
  std::string exe = Install(LW_INSTALLER_PATH, "QuillmapInstall");
  auto result = RunProgram(exe, {}, env_);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(first->activation_count(), 1);
  EXPECT_TRUE(TempEntries().empty());  // no framework was built, and the launcher's copy is gone
}

// Another account tries to hold the installer's single-instance mutex before the installer
// starts: with the lock taken the same way in its own account, and with abstract sockets named
// after the mutex as the installer would name them. The installer runs all the same (it keeps
// its log), and the squatter hears nothing from it.
TEST_F(StartupTest, AnotherAccountSquattingTheMutexDoesNotStopTheInstaller) {
  if (!testing::OtherAccount::Dropped()) GTEST_SKIP() << "needs root to be another user";
  const std::string root = env_["LAUNCHWEAVE_ROOT"];
  testing::OtherAccount squatter([root](testing::OtherAccount& self) {
    setenv("LAUNCHWEAVE_ROOT", root.c_str(), 1);
    auto lock = platform::SingleInstanceLock::Acquire("AldmereLaunchWeave");
    const std::string names[] = {
        "AldmereLaunchWeave",
        "AldmereLaunchWeave-0-" + std::to_string(std::hash<std::string>{}(root)),
    };
    std::vector<int> sockets;
    for (const std::string& name : names) {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      if (bind(fd, reinterpret_cast<sockaddr*>(&address),
               offsetof(sockaddr_un, sun_path) + 1 + name.size()) == 0) {
        listen(fd, 8);
        sockets.push_back(fd);
      }
    }
    self.Ready();
    self.Held();
    int heard = lock != nullptr ? lock->activation_count() : 0;
    for (int fd : sockets) heard += accept(fd, nullptr, nullptr) >= 0 ? 1 : 0;
    return heard == 0 ? 0 : 1;
  });
  ASSERT_TRUE(squatter.WaitReady());
  std::string exe = Install(LW_INSTALLER_PATH, "QuillmapInstall");
  auto result = RunProgram(exe, {}, env_);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(KeptLog().find("Command line:"), std::string::npos) << "the installer did not run";
  squatter.Release();
  EXPECT_EQ(squatter.Wait(), 0) << "the squatter heard from the installer";
}

// Problems that leave nothing on screen are said on stderr (and in the log when there is one);
// the exit codes stay those of a run that showed nothing.
TEST_F(StartupTest, RunsThatCannotShowAnythingSayWhyOnStderr) {
  struct Case {
    const char* name;
    std::string tmpdir;
    const char* said;
  };
  fs::create_directories(scratch_ / "tmp/relative");
  const Case cases[] = {
      {"no display", scratch_ / "tmp", "no display to show the installer on"},
      {"relative TMPDIR", "tmp/relative", "is not an absolute path"},
      {"missing TMPDIR", scratch_ / "nowhere", "does not exist or is not a folder"},
      {"over-long TMPDIR", "/" + std::string(300, 'x'), "TMPDIR is too long"},
  };
  std::string exe = Install(LW_INSTALLER_PATH, "QuillmapInstall");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = env_;
    env["TMPDIR"] = c.tmpdir;
    const std::string errors = scratch_ / "stderr.txt";
    auto result = RunProgram(
        "/bin/sh", {"-c", "cd \"$1\" && exec \"$0\" 2>\"$2\"", exe, scratch_.path(), errors}, env);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exit_code, 0);
    const std::string text = ReadFile(errors);
    EXPECT_NE(text.find(std::string("QuillmapInstall: ")), std::string::npos) << text;
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
  }
  EXPECT_NE(KeptLog().find("no display to show the installer on"), std::string::npos);
}

// Hardened systems mount the temporary folder noexec: the private copy then runs from the first
// private place where programs may run, and when there is none the run says so (stderr, the
// kept log; a message box on a display) and ends with 1 instead of ending silently with 0.
TEST_F(StartupTest, NoexecTemporaryFolderFallsBackToAPlaceWhereProgramsRun) {
  testing::TestMount tmp(scratch_ / "tmp", "mode=1777", MS_NOEXEC);
  if (!tmp.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << tmp.error();
  testing::TestMount noexec_runtime(scratch_ / "runtime-noexec", "mode=0700", MS_NOEXEC);
  testing::TestMount noexec_root(scratch_ / "root-noexec", "mode=0700", MS_NOEXEC);
  testing::TestMount read_only(scratch_ / "ro", "mode=0755", 0);
  ASSERT_TRUE(noexec_runtime.mounted() && noexec_root.mounted() && read_only.mounted());
  fs::create_directories(scratch_ / "runtime");
  fs::permissions(scratch_ / "runtime", fs::perms::owner_all);
  fs::create_directories(scratch_ / "runtime-open");
  fs::permissions(scratch_ / "runtime-open",
                  fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  fs::create_directories(scratch_ / "runtime-target");
  fs::permissions(scratch_ / "runtime-target", fs::perms::owner_all);
  fs::create_directory_symlink(scratch_ / "runtime-target", scratch_ / "runtime-link");
  fs::create_directories(scratch_ / "runtime-other");
  fs::permissions(scratch_ / "runtime-other", fs::perms::owner_all);
  ASSERT_EQ(chown((scratch_ / "runtime-other").c_str(), 65534, 65534), 0);  // nobody
  const std::string in_downloads = Install(LW_INSTALLER_PATH, "QuillmapInstall");
  fs::copy_file(LW_INSTALLER_PATH, scratch_ / "ro/QuillmapInstall");
  ASSERT_TRUE(read_only.RemountReadOnly());
  const std::string on_read_only = scratch_ / "ro/QuillmapInstall";

  struct Case {
    const char* name;
    std::string runtime;  // XDG_RUNTIME_DIR; empty: unset
    std::string root;     // LAUNCHWEAVE_ROOT
    std::string installer;
    std::string ran_in;  // the folder holding the copy's folder; empty: nothing could run
  };
  const Case cases[] = {
      {"the user's runtime folder", scratch_ / "runtime", scratch_ / "root", in_downloads,
       scratch_ / "runtime"},
      {"no runtime folder: the state root", "", scratch_ / "root", in_downloads,
       scratch_ / "root/Temp"},
      {"a runtime folder open to others is passed over", scratch_ / "runtime-open",
       scratch_ / "root", in_downloads, scratch_ / "root/Temp"},
      {"a runtime folder behind a link is passed over", scratch_ / "runtime-link",
       scratch_ / "root", in_downloads, scratch_ / "root/Temp"},
      {"another account's runtime folder is passed over", scratch_ / "runtime-other",
       scratch_ / "root", in_downloads, scratch_ / "root/Temp"},
      {"everything else noexec: the installer's own folder", scratch_ / "runtime-noexec",
       scratch_ / "root-noexec", in_downloads, scratch_ / "dl"},
      {"nowhere", scratch_ / "runtime-noexec", scratch_ / "root-noexec", on_read_only, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(scratch_ / "tmp/Quillmap_log");
    auto env = env_;
    env["XDG_RUNTIME_DIR"] = c.runtime;
    env["LAUNCHWEAVE_ROOT"] = c.root;
    const std::string errors = scratch_ / "stderr.txt";
    auto result = RunProgram("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", c.installer, errors}, env);
    ASSERT_TRUE(result.finished);
    const std::string log = KeptLog();
    const std::string said = ReadFile(errors);
    if (c.ran_in.empty()) {
      EXPECT_EQ(result.exit_code, 1);
      for (const std::string& text : {said, log}) {
        EXPECT_NE(text.find("no folder where the installer may run"), std::string::npos) << text;
        EXPECT_NE(text.find("mounted noexec"), std::string::npos) << text;
      }
      EXPECT_NE(said.find("QuillmapInstall: "), std::string::npos) << said;
      EXPECT_NE(log.find("ERROR] "), std::string::npos) << log;
      continue;
    }
    EXPECT_EQ(result.exit_code, 0) << said;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(log, m, std::regex(R"(Command line: (.*)/([0-9a-f]+)/QuillmapInstall )")))
        << log << said;
    EXPECT_EQ(m[1].str(), c.ran_in);
    EXPECT_FALSE(fs::exists(c.ran_in + "/" + m[2].str()));  // the copy's folder is gone
  }
}

TEST_F(StartupTest, LocalRedirectionStopsEveryRole) {
  std::string exe = Install(LW_INSTALLER_PATH, "QuillmapInstall");
  fs::create_directory(exe + ".local");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"run=1"}}) {
    auto result = RunProgram(exe, args, env_);
    EXPECT_EQ(result.exit_code, 1);
  }
  EXPECT_TRUE(TempEntries().empty());  // nothing was copied, no log was kept
}

TEST_F(StartupTest, InstanceEndsWithTheSelfUpdateCodeFromTheRegistry) {
  auto set = RunProgram(LW_LWREG_PATH,
                        {"add", "HKCU\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24", "/v",
                         "selfupdate_code", "/d", "197800", "/reg:32"},
                        env_);
  ASSERT_EQ(set.exit_code, 0);
  std::string exe = Install(LW_INSTALLER_PATH, "QuillmapInstall");
  auto result = RunProgram(exe, {"run=1"}, env_);
  EXPECT_EQ(result.exit_code, 197800 & 0xFF);  // what a Linux parent sees of 197800
}

// The launcher takes the hand-off when its copy ends with the self-update code; a code left in
// the hive would end every later run the same way.
TEST_F(StartupTest, LauncherClearsTheSelfUpdateCodeItWasHandedOff) {
  const std::string key = "HKCU\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24";
  ASSERT_EQ(RunProgram(LW_LWREG_PATH,
                       {"add", key, "/v", "selfupdate_code", "/d", "197800", "/reg:32"}, env_)
                .exit_code,
            0);
  std::string exe = Install(LW_INSTALLER_PATH, "QuillmapInstall");
  EXPECT_EQ(RunProgram(exe, {}, env_).exit_code, 0);
  EXPECT_NE(
      RunProgram(LW_LWREG_PATH, {"query", key, "/v", "selfupdate_code", "/reg:32"}, env_).exit_code,
      0);
  // The next instance ends as any other run does.
  EXPECT_EQ(RunProgram(exe, {"run=1"}, env_).exit_code, 0);
}

TEST_F(StartupTest, ContextSettingsLandInTheHive) {
  std::string exe = Install(LW_INSTALLER_PATH, "QuillmapInstall");
  ASSERT_TRUE(RunProgram(exe, {"run=1"}, env_).finished);
  std::string exported = scratch_ / "settings.reg";
  auto result = RunProgram(
      LW_LWREG_PATH,
      {"export", "HKCU\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24", exported, "/reg:32"}, env_);
  ASSERT_EQ(result.exit_code, 0);
  std::string text = ReadFile(exported);
  EXPECT_NE(text.find("\"install_language\"=\"English\""), std::string::npos) << text;
  // Without a display the window cannot be shown: an error run, whose final status stays 2.
  EXPECT_NE(text.find("\"status\"=\"2\""), std::string::npos) << text;
}

TEST_F(StartupTest, SelfUpdateHandOffReplacesTheStartedFile) {
  std::string exe = Install(LW_FAKE_OLD_PATH, "Setup");
  std::string journal = scratch_ / "journal.txt";
  auto env = env_;
  env["LW_FAKE_NEW_VERSION"] = LW_FAKE_NEW_PATH;
  env["LW_FAKE_JOURNAL"] = journal;
  auto result = RunProgram(exe, {"/qn"}, env);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 0);
  // The replacer waits for the launcher to end, then copies the new version over the file.
  std::string expected = ReadFile(LW_FAKE_NEW_PATH);
  for (int i = 0; i < 500 && ReadFile(exe) != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ReadFile(exe) == expected);
  struct stat st {};
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  std::string lines = ReadFile(journal);
  EXPECT_EQ(lines, "old: /qn run=\"1\" shortcut=\"" + exe + "\"\n" +
                       "new: /qn run=\"1\" update=\"0\" shortcut=\"" + exe + "\"\n");
  EXPECT_NE(RunProgram(LW_LWREG_PATH,
                       {"query", "HKCU\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24", "/v",
                        "selfupdate_code", "/reg:32"},
                       env_)
                .exit_code,
            0);
}

// The replacer waits for the launcher, then puts the new version in place of the file that the
// user started. Killed while it waits, or short of space for the new version, it must leave that
// file as it was, and nothing beside it; short of space, it says so (stderr, the kept log, a
// registry value the next run's pages can read) and ends with 1.
TEST_F(StartupTest, ReplacerNeverLeavesTheStartedFileBroken) {
  struct Case {
    const char* name;
    bool killed_while_waiting;
    const char* file_size_limit;  // ulimit -f, in blocks; nullptr: none
  };
  const Case cases[] = {
      {"killed while waiting", true, nullptr},
      {"no room for the new version", false, "4096"},  // room for the hive, not the program
  };
  const std::string old_bytes = ReadFile(LW_FAKE_OLD_PATH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(scratch_ / "dl");
    fs::create_directories(scratch_ / "dl");
    std::string exe = Install(LW_FAKE_OLD_PATH, "Setup");
    fs::create_directories(scratch_ / "new");
    std::string replacer = scratch_ / "new/Setup_update";
    fs::copy_file(LW_INSTALLER_PATH, replacer, fs::copy_options::overwrite_existing);
    pid_t launcher = Spawn("/bin/sleep", {"60"});
    ASSERT_GT(launcher, 0);
    const std::vector<std::string> args = {"run=1", "update=0", "shortcut=" + exe,
                                           "newVersionExitCode=7",
                                           "parentProcessID=" + std::to_string(launcher)};
    if (c.killed_while_waiting) {
      pid_t pid = Spawn(replacer, args);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      kill(pid, SIGKILL);
      EXPECT_EQ(Reap(pid), 128 + SIGKILL);
      kill(launcher, SIGKILL);
      Reap(launcher);
    } else {
      kill(launcher, SIGKILL);
      Reap(launcher);
      const std::string errors = scratch_ / "stderr.txt";
      std::vector<std::string> shell = {"-c",
                                        std::string("ulimit -f ") + c.file_size_limit +
                                            " && exec \"$0\" \"$@\" 2>'" + errors + "'",
                                        replacer};
      shell.insert(shell.end(), args.begin(), args.end());
      // The new version's code would say the update happened: it did not.
      EXPECT_EQ(RunProgram("/bin/sh", shell, env_).exit_code, 1);
      const std::string said = "the new version could not replace " + exe;
      EXPECT_NE(ReadFile(errors).find(said), std::string::npos) << ReadFile(errors);
      EXPECT_NE(KeptLog().find(said), std::string::npos) << KeptLog();
      const std::string value = scratch_ / "replace.reg";
      RunProgram(LW_LWREG_PATH,
                 {"export", "HKCU\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24", value}, env_);
      EXPECT_NE(ReadFile(value).find("\"update_replace_failed\"=\"" + said), std::string::npos)
          << ReadFile(value);
    }
    EXPECT_TRUE(ReadFile(exe) == old_bytes);
    EXPECT_EQ(Entries(scratch_ / "dl"), std::vector<std::string>{"Setup"});
  }
}

}  // namespace
}  // namespace launchweave
