/*
 * Runs a table of conditions against a fixed property map and checks each result, including
 * nullopt for text outside the supported grammar.
 */
#include "platform/msi/condition.h"

#include <gtest/gtest.h>

namespace launchweave::platform::msi {
namespace {

TEST(Condition, EvaluatesTheSupportedGrammar) {
  // Both version properties read as the integer 603. EMPTY is present but empty, and MISSING and
  // Installed are absent, so as bare operands both kinds are false.
  const PropertyMap properties{{"VersionNT", "603"},
                               {"VersionNT64", "603"},
                               {"DOWN", "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1B00}"},
                               {"EMPTY", ""},
                               {"NAME", "Quillmap"}};
  struct Case {
    const char* condition;
    std::optional<bool> expected;
  };
  // "NAME >< \"Q\"" is unreadable because ">" is taken as the operator and "<" cannot start an
  // operand. "&Feature" and "%PATH" fail because no operand starts with those characters.
  const Case cases[] = {
      {"", true},
      {"VersionNT64", true},
      {"NOT DOWN", false},
      {" not  EMPTY ", true},
      {"MISSING", false},
      {"VersionNT >= 601", true},
      {"VersionNT < 600", false},
      {"VersionNT = 603 AND NOT VersionNT64", false},
      {"Installed OR VersionNT >= 601", true},
      {"NOT (Installed OR EMPTY)", true},
      {"NAME = \"Quillmap\"", true},
      {"NAME <> \"quillmap\"", true},
      {"NAME = 1", false},
      {"NAME <> 1", true},
      {"NOTE", false},  // a property whose name starts with a keyword
      {"ANDROID OR ORBIT", false},
      {"VersionNT >= ", std::nullopt},
      {"(VersionNT", std::nullopt},
      {"NAME ~= \"quillmap\"", std::nullopt},
      {"NAME >< \"Q\"", std::nullopt},
      {"&Feature = 3", std::nullopt},
      {"%PATH", std::nullopt},
      {"A B", std::nullopt},
  };
  for (const auto& c : cases) {
    // The condition text is streamed into the message so a failing case can be found.
    EXPECT_EQ(EvaluateCondition(c.condition, properties), c.expected) << c.condition;
  }
}

}  // namespace
}  // namespace launchweave::platform::msi
