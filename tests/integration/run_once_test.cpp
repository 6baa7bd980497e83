// The restart hand-over end to end: the page registers the installer to run once after the
// restart, and lw-runonce (what the system does at the next logon) starts it with the resume
// argument and removes the registration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "operations/operation_test_fixture.h"
#include "operations/resume_operations.h"
#include "support/registry.h"

namespace launchweave::operations::testing {
namespace {

using launchweave::testing::ReadFile;
using launchweave::testing::RunProgram;
using launchweave::testing::WriteFile;

// Adds two helpers to the operation fixture: a script that records how it was started, and a run
// of lw-runonce with LAUNCHWEAVE_ROOT set to the scratch root.
class RunOnce : public OperationTest {
 protected:
  // A stand-in for the installer that records its arguments.
  std::string MakeRecorder(const std::string& name, const std::string& out) {
    std::string path = scratch_ / name;
    // Each start appends one line with every argument in brackets, so a quoted "a b" arrives as
    // "[a b]" and two starts give two lines.
    WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + out +
                        "'\necho >> '" + out + "'\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  launchweave::testing::RunResult RunLwRunOnce() {
    return RunProgram(LW_RUNONCE_PATH, {}, {{"LAUNCHWEAVE_ROOT", scratch_ / "root"}});
  }
};

TEST_F(RunOnce, TheRegisteredInstallerStartsOnceWithTheResumeArgument) {
  std::string out = scratch_ / "started.txt";
  std::string installer = MakeRecorder("Quillmap Setup", out);
  SetArguments({"run=1", "shortcut=" + installer});
  ASSERT_EQ(Call("runAfterReboot", {S("INSTALLING")}).hr, platform::S_OK);
  // The registered value quotes the installer's path, which here holds a space, and adds the
  // resume argument.
  ASSERT_EQ(registry::ReadText(kRunOnceKey, "Quillmap_24"),
            "\"" + installer + "\" RESUME=INSTALLING");

  auto run = RunLwRunOnce();
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(out), "[RESUME=INSTALLING]\n");
  EXPECT_FALSE(registry::ReadText(kRunOnceKey, "Quillmap_24")) << "run once, then removed";

  // The first run removed the value, so this run finds nothing to start.
  run = RunLwRunOnce();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(out), "[RESUME=INSTALLING]\n") << "not started a second time";
}

TEST_F(RunOnce, EveryValueIsRemovedAndAFailureIsReported) {
  std::string out = scratch_ / "started.txt";
  std::string recorder = MakeRecorder("recorder", out);
  // The values mix a quoted program with arguments, a program that does not exist, a name starting
  // with "!", and one written with the last flag false.
  registry::WriteText(kRunOnceKey, "A", "\"" + recorder + "\" first", true);
  registry::WriteText(kRunOnceKey, "Broken", "/no/such/program --x", true);
  registry::WriteText(kRunOnceKey, "!Later", "\"" + recorder + "\" \"second one\"", true);
  registry::WriteText(kRunOnceKey, "Old32", "\"" + recorder + "\" wow", false);

  auto run = RunLwRunOnce();
  ASSERT_TRUE(run.finished);
  // Exit code 1 reports the value whose program does not exist, yet the others still ran and every
  // value is gone.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadFile(out), "[first]\n[second one]\n[wow]\n");
  for (const char* name : {"A", "Broken", "!Later"}) {
    EXPECT_FALSE(registry::ReadText(kRunOnceKey, name)) << name;
  }
  EXPECT_FALSE(registry::ReadText(kRunOnceKey, "Old32"));
}

}  // namespace
}  // namespace launchweave::operations::testing
