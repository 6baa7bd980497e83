/*
 * Table-driven checks of the command-line text functions and the MSI helpers built on them. They
 * cover whole-argument switch matching, switch removal that keeps the surrounding blanks,
 * first-only placeholder replacement, the LAUNCHONEXIT span, the interface chosen from switches
 * and the progress counters moved by engine messages. Each case prints its input when it fails.
 */
#include "workflow/install_switches.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/command_line.h"
#include "platform/msi/msi.h"
#include "support/property_store.h"
#include "workflow/install_operation.h"
#include "workflow/msi_install.h"

namespace launchweave::workflow {
namespace {

TEST(InstallSwitches, HasSwitchComparesWholeArgumentsInAnyCase) {
  struct Case {
    const char* command_line;
    const char* switch_text;
    bool expected;
  };
  // SplitCommandLine strips the quotes, so "/qb!" matches; A="/qn" stays one argument, A=/qn, and
  // does not match; /qnx differs as a whole.
  const Case cases[] = {
      {" /qn TRANSFORMS=1033.mst", "/QN", true},
      {" TRANSFORMS=1033.mst /Qn", "/QN", true},
      {" /qnx", "/QN", false},
      {" \"/qb!\" A=1", "/QB!", true},
      {" A=\"/qn\"", "/QN", false},
      {"", "/QN", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasSwitch(c.command_line, c.switch_text), c.expected) << c.command_line;
  }
}

TEST(InstallSwitches, RemoveSwitchTakesOnlyWholeArgumentsWithTheirTails) {
  struct Case {
    const char* command_line;
    const char* text;
    const char* expected;
  };
  // Only the match and its tail up to the next blank go, and the blanks stay, so /QN A=1 /qn
  // becomes " A=1 ". A quote that opens the first argument counts, so only that quote is left,
  // while /qn after a letter or after =" is kept.
  const Case cases[] = {
      {"INSTALLDIR=C:/Lib/App /qn", "/qn", "INSTALLDIR=C:/Lib/App "},
      {"INSTALLDIR=C:/Lib/App /qn", "/l", "INSTALLDIR=C:/Lib/App /qn"},
      {"/L*V $LOGFILE$ A=1", "/l", " $LOGFILE$ A=1"},
      {" $LOGFILE$ A=1", "$LOGFILE$", "  A=1"},
      {"/QN A=1 /qn", "/qn", " A=1 "},
      {"A=1", "", "A=1"},
      {"X=a/qn", "/qn", "X=a/qn"},
      {"\"/qn\" A=1", "/qn", "\" A=1"},
      // A quoted path value is not a switch, even when it starts like one.
      {"INSTALLDIR=\"/lib/app\" /qn", "/l", "INSTALLDIR=\"/lib/app\" /qn"},
      {"INSTALLDIR=\"/qnx/app\" /qn", "/qn", "INSTALLDIR=\"/qnx/app\" "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemoveSwitch(c.command_line, c.text), c.expected) << c.command_line;
  }
}

TEST(InstallSwitches, ReplacePlaceholderChangesTheFirstOccurrenceOnly) {
  struct Case {
    const char* command_line;
    const char* placeholder;
    const char* value;
    bool quote;
    const char* expected;
  };
  // The empty value, quoted, becomes an empty quoted argument; the second $LOGFILE$ stays because
  // only the first occurrence is replaced.
  const Case cases[] = {
      {"/log $LOGFILE$ /x $LOGFILE$", "$LOGFILE$", "/tmp/l.txt", true,
       "/log \"/tmp/l.txt\" /x $LOGFILE$"},
      {"S=$STUBPATH$", "$STUBPATH$", "", true, "S=\"\""},
      {"G=$GUID$", "$GUID$", "ab-cd", false, "G=ab-cd"},
      {"nothing here", "$GUID$", "x", false, "nothing here"},
      {"a$$b", "$$", "x", false, "a$$b"},  // shorter than three characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplacePlaceholder(c.command_line, c.placeholder, c.value, c.quote), c.expected)
        << c.command_line;
  }
}

// The installer's own path may hold any character a file name can: the package must get it back
// as one argument, whole, after the next one.
TEST(InstallSwitches, StubPathReachesThePackageAsOneWholeArgument) {
  // Embedded quotes, a trailing backslash, doubled blanks and a tab each need QuoteAlways's
  // escaping to survive the split.
  const std::string paths[] = {
      "/home/u/QuillmapInstall",
      "/home/u/Quillmap \"beta\" Setup",
      "/home/u/a\\\"b",
      "/home/u/ends with backslash\\",
      "/home/u/\"",
      "/home/u/two  blanks\ttab",
  };
  for (const std::string& path : paths) {
    const std::string line =
        ReplacePlaceholder("setup.exe /stub $STUBPATH$ /next", "$STUBPATH$", path, true);
    // The path must come back as exactly the third argument, not merged with /next.
    EXPECT_EQ(platform::SplitCommandLine(line),
              (std::vector<std::string>{"setup.exe", "/stub", path, "/next"}))
        << line;
  }
}

TEST(InstallSwitches, LaunchOnExitValueEndsAfterTheLastQuote) {
  struct Case {
    const char* command_line;
    bool found;
    const char* value;
  };
  // In the third case the last quote lies past the value's start, so the span ends at the blank
  // after the closing quote and keeps the inner blanks.
  const Case cases[] = {
      {"A=1 LAUNCHONEXIT=app.exe B=2", true, "app.exe"},
      {"LAUNCHONEXIT=app.exe", true, "app.exe"},
      {"LAUNCHONEXIT=\"C:/Program Files/App/app.exe /id $GUID$\" /qn", true,
       "\"C:/Program Files/App/app.exe /id $GUID$\""},
      {"A=1", false, ""},
  };
  for (const Case& c : cases) {
    std::optional<ValueSpan> span = GetLaunchOnExitValue(c.command_line);
    ASSERT_EQ(span.has_value(), c.found) << c.command_line;
    if (span) {
      EXPECT_EQ(std::string(c.command_line).substr(span->start, span->end - span->start), c.value);
    }
  }
}

TEST(InstallCommandLine, PassthroughParametersAndSilentSwitch) {
  // An empty passthrough still gives a leading blank before the silent switch; the true flag
  // appends /qn.
  EXPECT_EQ(InstallCommandLine("", "/S", false), " /S");
  EXPECT_EQ(InstallCommandLine("passthrough=\"x\"", "/S", true), "passthrough=\"x\" /S /qn");
}

TEST(InstallCommandLine, PlaceholdersAndThePostInstallAction) {
  std::string launch;
  EXPECT_EQ(PrepareInstallCommandLine(" /log $LOGFILE$ /stub $STUBPATH$", false, "/t/log.txt",
                                      "/home/u/QuillmapInstall", "g-1", &launch),
            " /log \"/t/log.txt\" /stub \"/home/u/QuillmapInstall\"");
  EXPECT_EQ(launch, "");
  // An MSI keeps $LOGFILE$: its log is enabled through the installer, and the switch is removed.
  EXPECT_EQ(PrepareInstallCommandLine(" /l*v $LOGFILE$", true, "/t/log.txt", "", "g", &launch),
            " /l*v $LOGFILE$");
  // The post-install value comes back with $GUID$ already replaced by the id.
  EXPECT_EQ(PrepareInstallCommandLine(" LAUNCHONEXIT=app.exe?id=$GUID$ /qn", false, "", "",
                                      "0f8e-11", &launch),
            " LAUNCHONEXIT=app.exe?id=0f8e-11 /qn");
  EXPECT_EQ(launch, "app.exe?id=0f8e-11");
}

TEST(MsiInstall, UiLevelAndFilterFollowTheSwitches) {
  namespace msi = platform::msi;
  struct Case {
    const char* command_line;
    int level;
    uint32_t filter;
  };
  // ChooseMsiUi tests /QN before /QF, so a line holding both gets no interface; a line with
  // neither switch gets the default level and no filter.
  const Case cases[] = {
      {" /qn TRANSFORMS=1033.mst HIDE_FINISH=1", msi::kUiNone, 0x400},
      {" /qf /qn", msi::kUiNone, 0x400},
      {" /QF", msi::kUiFull, 0x2000},
      {" /qb!", 0x23, 0x400},
      {" A=1", msi::kUiDefault, 0},
  };
  for (const Case& c : cases) {
    const MsiUiChoice choice = ChooseMsiUi(c.command_line);
    EXPECT_EQ(choice.level, c.level) << c.command_line;
    EXPECT_EQ(choice.filter, c.filter) << c.command_line;
  }
  // Removing /qn leaves the blanks on both sides of it, giving two before TRANSFORMS.
  EXPECT_EQ(MsiPropertyText(" /qn TRANSFORMS=1033.mst HIDE_FINISH=1"),
            "  TRANSFORMS=1033.mst HIDE_FINISH=1");
  // Each of /L*V, $LOGFILE$ and /qb! leaves its blank behind, giving four before A=1.
  EXPECT_EQ(MsiPropertyText(" /L*V $LOGFILE$ /qb! A=1"), "    A=1");
}

TEST(MsiInstall, ProgressMessagesMoveTheInstallCounters) {
  PropertyStore properties;
  // Shared by every call below, since resets are counted over one install.
  std::atomic<int> resets{0};
  // Total 1 and current 0, as InstallMsi sets them before it installs.
  properties.SetInstallTotal(1);
  properties.SetInstallCurrent(0);
  struct Step {
    uint32_t type;
    const char* text;
    int32_t total;
    int32_t current;
  };
  // Traced: the first reset sees count 0 and is ignored, and progress counts only once the count
  // is above 1. The second reset sets 1000, and action information with field 3 set adds 50 for
  // 1050. Progress then adds 300 and 200 for 500, and a third reset sees count 2 and does nothing.
  const Step steps[] = {
      {0x0A000000, "1: 0 2: 500 3: 0 4: 0", 1, 0},      // first reset: planning, ignored
      {0x0A000000, "1: 2 2: 100", 1, 0},                // progress before the second reset
      {0x0A000000, "1: 0 2: 1000 3: 0 4: 0", 1000, 0},  // second reset fixes the total
      {0x0A000000, "1: 1 2: 50 3: 1", 1050, 0},         // action information adds
      {0x0A000000, "1: 1 2: 50 3: 0", 1050, 0},         // ... only with field 3 set
      {0x0A000000, "1: 2 2: 300", 1050, 300},           // progress report
      {0x0A000000, "1: 2 2: 200 5: 9", 1050, 500},      // fields above 3 end the reading
      {0x04000000, "1: 2 2: 999", 1050, 500},           // not a progress message
      {0x0A000000, "1: 0 2: 7", 1050, 500},             // later resets change nothing
  };
  for (const Step& step : steps) {
    ApplyMsiMessage(properties, resets, step.type, step.text);
    EXPECT_EQ(properties.GetInstallTotal(), step.total) << step.text;
    EXPECT_EQ(properties.GetInstallCurrent(), step.current) << step.text;
  }
  // A null text returns before parsing and leaves the counters as they were.
  ApplyMsiMessage(properties, resets, 0x0A000000, nullptr);
  EXPECT_EQ(properties.GetInstallCurrent(), 500);
}

}  // namespace
}  // namespace launchweave::workflow
