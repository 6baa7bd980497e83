#include "support/launch_options.h"

#include <gtest/gtest.h>

namespace launchweave::launch {
namespace {

TEST(LaunchOptions, RolesAndValues) {
  Args args{"/tmp/a/QuillmapInstall", "RUN=1", "shortcut=/home/u/Downloads/QuillmapInstall",
            "newVersionExitCode=3", "parentProcessID=42"};
  EXPECT_TRUE(IsInstallerInstance(args));
  EXPECT_EQ(Shortcut(args), "/home/u/Downloads/QuillmapInstall");
  EXPECT_EQ(GetArgValue(args, "newVersionExitCode"), "3");
  EXPECT_EQ(GetArgValue(args, "parentProcessID"), "42");
  EXPECT_EQ(GetArgValue(args, "parentprocessid"), "");  // exact case
  EXPECT_EQ(CurrentFolder(args, "/tmp/a/QuillmapInstall"), "/home/u/Downloads");

  EXPECT_FALSE(IsInstallerInstance({"prog", "xrun=1"}));
  EXPECT_FALSE(IsInstallerInstance({"prog", "run=10"}));
  EXPECT_FALSE(IsInstallerInstance({"run=1"}));  // position 0 is the program
  EXPECT_FALSE(Shortcut({"prog", "Shortcut=/x"}));
  EXPECT_EQ(CurrentFolder({"prog"}, "/opt/q/QuillmapInstall"), "/opt/q");
  EXPECT_EQ(CurrentFolder({"prog", "shortcut=nofolder"}, "/opt/q/QuillmapInstall"), "/opt/q");
  EXPECT_TRUE(IsUpdateRun({"p", "UPDATE=0"}));
}

TEST(LaunchOptions, ResumeMaintenanceAndSilentModes) {
  struct Case {
    Args args;
    ResumeMode resume;
    std::optional<std::string> maintenance;
    bool silent;
  };
  const Case cases[] = {
      {{"p"}, kResumeNone, std::nullopt, false},
      {{"p", "RESUME=INSTALLING", "RESUME=DOWNLOADING"}, kResumeInstalling, std::nullopt, false},
      {{"p", "resume=downloading"}, kResumeDownloading, std::nullopt, false},
      {{"p", "x/UNINSTALLy"}, kResumeNone, "uninstall", false},
      {{"p", "/Modify", "/uninstall"}, kResumeNone, "modify", false},
      {{"p", "/modify/uninstall"}, kResumeNone, "uninstall", false},
      // Paths are not switches: the program's own, and the one the launcher passes on.
      {{"/home/u/Downloads/uninstall-helpers/QuillmapInstall"}, kResumeNone, std::nullopt, false},
      {{"/tmp/1f/QuillmapInstall", "run=1", "shortcut=/home/u/modify/QuillmapInstall"},
       kResumeNone,
       std::nullopt,
       false},
      {{"/opt/uninstall/QuillmapInstall", "/Uninstall", "shortcut=/opt/uninstall/Q"},
       kResumeNone,
       "uninstall",
       false},
      {{"p", "/qn"}, kResumeNone, std::nullopt, true},
      {{"p", "/QNx"}, kResumeNone, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetResumeMode(c.args), c.resume);
    EXPECT_EQ(MaintenanceMode(c.args), c.maintenance);
    EXPECT_EQ(IsSilentLaunch(c.args), c.silent);
  }
}

TEST(LaunchOptions, PassthroughFromRawText) {
  struct Case {
    const char* raw;
    const char* text;
  };
  const Case cases[] = {
      {R"(p passthrough="/S /v" passthro="-x")", "/S /v -x"},
      {R"(p passthro="-x")", " -x"},
      {R"(p passthrough=/S)", ""},
      {R"(p passthrough="unterminated)", ""},
      {R"(p passthrough="" passthro="")", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PassthroughText(c.raw), c.text) << c.raw;
}

}  // namespace
}  // namespace launchweave::launch
