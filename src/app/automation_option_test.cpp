/*
 * Table test of AutomationRefusal: each case gives the arguments and whether the build allows
 * automation, then checks whether a refusal comes back and what its text says.
 */
#include "app/automation_option.h"

#include <gtest/gtest.h>

namespace launchweave {
namespace {

TEST(AutomationOption, OnlyBuildsForTestingAcceptIt) {
  struct Case {
    const char* name;
    launch::Args args;
    bool allowed;
    bool refused;
  } cases[] = {
      {"shipped, asked", {"QuillmapInstall", "run=1", "--automation"}, false, true},
      {"shipped, not asked", {"QuillmapInstall", "run=1"}, false, false},
      {"for testing, asked", {"QuillmapInstall", "--automation"}, true, false},
      // The program's own path is not an argument; only the exact word counts.
      {"path named like it", {"--automation", "run=1"}, false, false},
      {"longer word", {"QuillmapInstall", "--automation=1", "x--automation"}, false, false},
  };
  // A refusal is expected only when allowed is false and an argument after the first is exactly
  // "--automation"; the case name is printed with any failure.
  for (const Case& c : cases) {
    const auto refusal = AutomationRefusal(c.args, c.allowed);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.name;
    if (refusal) {
      EXPECT_NE(refusal->find("accepted only by builds made for testing"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace launchweave
