/*
 * Runs ApplyEnvironment over whole, appended and prepended values, with and without an existing
 * value. It then runs RevertEnvironment over whole and partial values, including a whole value
 * changed since and a part no longer present.
 */
#include "msi/environment_value.h"

#include <gtest/gtest.h>

namespace launchweave::msi {
namespace {

TEST(EnvironmentValue, AppendsPrependsAndTakesBackOnlyItsPart) {
  // The explicit length of 8 keeps the NUL inside each string; built from the literal alone,
  // kAppend would be empty and kPrepend would lose its trailing NUL.
  const std::string kAppend("\0;/q/bin", 8);
  const std::string kPrepend("/q/bin;\0", 8);
  struct Case {
    std::optional<std::string> existing;
    std::string formatted;
    std::string value;
    std::string part;
    bool whole;
  };
  // The last two rows show that an absent and an empty existing value behave alike: the result is
  // the part alone, without a stray separator.
  const Case cases[] = {
      {std::nullopt, "/q", "/q", "/q", true},
      {"/old", "/q", "/q", "/q", true},
      {"/usr/bin", kAppend, "/usr/bin;/q/bin", "/q/bin", false},
      {"/usr/bin", kPrepend, "/q/bin;/usr/bin", "/q/bin", false},
      {std::nullopt, kAppend, "/q/bin", "/q/bin", false},
      {"", kPrepend, "/q/bin", "/q/bin", false},
  };
  for (const auto& c : cases) {
    EnvironmentChange change = ApplyEnvironment(c.existing, c.formatted);
    EXPECT_EQ(change.value, c.value);
    EXPECT_EQ(change.part, c.part);
    EXPECT_EQ(change.whole, c.whole);
  }
  struct Revert {
    std::string current;
    std::string part;
    bool whole;
    std::optional<std::string> left;
  };
  // The last row shows that a part already gone leaves the value as it is rather than removing the
  // variable.
  const Revert reverts[] = {
      {"/q", "/q", true, std::nullopt},
      {"/changed", "/q", true, "/changed"},  // someone changed it since: not ours any more
      {"/usr/bin;/q/bin", "/q/bin", false, "/usr/bin"},
      {"/q/bin;/usr/bin", "/q/bin", false, "/usr/bin"},
      {"/a;/q/bin;/b", "/q/bin", false, "/a;/b"},
      {"/q/bin", "/q/bin", false, std::nullopt},
      {"/usr/bin", "/q/bin", false, "/usr/bin"},
  };
  for (const auto& r : reverts) {
    EXPECT_EQ(RevertEnvironment(r.current, r.part, r.whole), r.left) << r.current;
  }
}

}  // namespace
}  // namespace launchweave::msi
