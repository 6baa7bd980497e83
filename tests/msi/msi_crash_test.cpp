// The engine killed (SIGKILL) at points of a 400-file install and removal: the next engine run
// leaves the machine fully installed or fully clean, with no work folders left.
#include <signal.h>

#include <gmock/gmock.h>

#include <thread>

#include "msi/install_record.h"
#include "msi/msi.h"
#include "msi_test_support.h"
#include "platform/process.h"

namespace launchweave::msi::testing {
namespace {

using ::testing::IsEmpty;

constexpr const char* kLargeCode = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E8A00}";
constexpr const char* kLargeKey = "SOFTWARE\\Brelloc\\Quillmap Large";
constexpr int kFiles = 400;
const fs::path kLarge = kFixtures / "large" / "large.msi";

enum class State { kInstalled, kClean };

class MsiCrashTest : public FakeMachine {
 protected:
  fs::path InstallDir() const { return ProgramFiles() / "Quillmap Large"; }

  // Runs the crash helper; it must die by SIGKILL.
  void Crash(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"msi_crash_helper"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(RunProgram(LW_MSI_CRASH_HELPER, argv), 128 + SIGKILL) << "the kill never came";
  }

  // The next engine run (one that changes nothing of this product), then the machine's state,
  // which must be whole either way.
  State NextRunAndCheck() {
    EXPECT_EQ(RunMsiexec("/x {00000000-0000-0000-0000-000000000001} /qn"), kUnknownProduct);
    EXPECT_THAT(InstallerLeftovers(), IsEmpty());
    if (Registered(kLargeCode)) {
      int good = 0;
      for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%02d/f%04d.bin", i / 100, i);
        good += ReadFile(InstallDir() / name) == ReadFile(kFixtures / "large" / "src" / name);
      }
      EXPECT_EQ(good, kFiles);
      for (int i = 0; i < kFiles; i += 50) {
        EXPECT_TRUE(
            Value(RegRoot::kLocalMachine, RegView::k64, kLargeKey, "File" + std::to_string(i)))
            << i;
      }
      EXPECT_TRUE(fs::exists(CachedPackagePath(kLargeCode)));
      return State::kInstalled;
    }
    EXPECT_FALSE(fs::exists(InstallDir()));
    EXPECT_FALSE(KeyExists(RegRoot::kLocalMachine, RegView::k64, "SOFTWARE\\Brelloc"));
    EXPECT_FALSE(
        KeyExists(RegRoot::kLocalMachine, RegView::k64, kUninstall + std::string(kLargeCode)));
    EXPECT_FALSE(fs::exists(RecordPath(kLargeCode)));
    EXPECT_FALSE(fs::exists(CachedPackagePath(kLargeCode)));
    return State::kClean;
  }
};

TEST_F(MsiCrashTest, KilledInstallEndsInstalledOrClean) {
  struct Case {
    std::vector<std::string> args;
    State expected;
  };
  const Case cases[] = {
      {{"install", kLarge.string(), "file", "1"}, State::kClean},
      {{"install", kLarge.string(), "file", "250"}, State::kClean},
      {{"install", kLarge.string(), "key", "5"}, State::kClean},
      // Registration done, the package cached, the commit line not yet written.
      {{"install", kLarge.string(), "action:InstallFinalize", "1"}, State::kClean},
      // Cancelled at file 300, killed while the rollback puts things back.
      {{"install", kLarge.string(), "rollback", "120", "300"}, State::kClean},
      // After the commit line, before the work is done: the next run completes it.
      {{"install", kLarge.string(), "action:AfterFinalize", "1"}, State::kInstalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args[3]);
    Crash(c.args);
    EXPECT_EQ(NextRunAndCheck(), c.expected);
    // Whatever the state, the product installs and removes cleanly from it.
    if (c.expected == State::kClean) {
      EXPECT_EQ(RunMsiexec("/i \"" + kLarge.string() + "\" /qn"), kSuccess);
    }
    EXPECT_EQ(RunMsiexec(std::string("/x ") + kLargeCode + " /qn"), kSuccess);
    EXPECT_EQ(NextRunAndCheck(), State::kClean);
  }
}

TEST_F(MsiCrashTest, KilledRemovalEndsInstalledOrClean) {
  struct Case {
    std::vector<std::string> args;
    State expected;
  };
  const Case cases[] = {
      {{"remove", kLargeCode, "file", "200"}, State::kInstalled},
      {{"remove", kLargeCode, "action:RemoveRegistryValues", "1"}, State::kInstalled},
      {{"remove", kLargeCode, "action:InstallFinalize", "1"}, State::kInstalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args[3]);
    ASSERT_EQ(RunMsiexec("/i \"" + kLarge.string() + "\" /qn"), kSuccess);
    Crash(c.args);
    EXPECT_EQ(NextRunAndCheck(), c.expected);
    EXPECT_EQ(RunMsiexec(std::string("/x ") + kLargeCode + " /qn"), kSuccess);
    EXPECT_EQ(NextRunAndCheck(), State::kClean);
  }
}

TEST_F(MsiCrashTest, StaleWorkFoldersAreRemovedByTheNextRun) {
  // What runs that died left: work folders with and without a journal, and the staging and
  // rollback folders of older engine versions.
  std::string block(1 << 20, 'x');
  WriteFile(root_ / "Installer" / "staging-Ab12Cd" / "f0", block);
  WriteFile(root_ / "Installer" / "rollback-Ef34Gh" / "0", block);
  WriteFile(root_ / "Installer" / "tx-Ij56Kl" / "staging" / "f1", block);
  WriteFile(root_ / "Installer" / "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E8A00}.json.lw-Mn78Op", "{");
  EXPECT_EQ(NextRunAndCheck(), State::kClean);
}

// kill -9 from outside, at whatever moment the install has reached when files appear.
TEST_F(MsiCrashTest, KillFromOutsideDuringInstall) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto pid = StartProcessArgv(LW_MSIEXEC, {"lw-msiexec", "/i", kLarge.string(), "/qn"});
    ASSERT_TRUE(pid);
    // Wait for the first files, then a little more on each attempt.
    for (int i = 0; i < 2000 && !fs::exists(InstallDir() / "d00"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
    kill(*pid, SIGKILL);
    WaitProcess(*pid);
    State state = NextRunAndCheck();
    if (state == State::kInstalled) {
      EXPECT_EQ(RunMsiexec(std::string("/x ") + kLargeCode + " /qn"), kSuccess);
    }
    EXPECT_EQ(NextRunAndCheck(), State::kClean);
  }
}

}  // namespace
}  // namespace launchweave::msi::testing
