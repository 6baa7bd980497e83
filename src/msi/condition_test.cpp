/*
 * Checks EvaluateCondition against one property map and a context with fixed install states and
 * environment, with one case per grammar feature. It includes texts that must yield nullopt as bad
 * syntax.
 */
#include "msi/condition.h"

#include <gtest/gtest.h>

namespace launchweave::msi {
namespace {

TEST(Condition, EvaluatesTheGrammar) {
  const PropertyMap properties{{"VersionNT", "603"},
                               {"VersionNT64", "603"},
                               {"DOWN", "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1B00}"},
                               {"EMPTY", ""},
                               {"NAME", "Quillmap"},
                               {"FLAGS", "6"},
                               {"PACKED", "196613"}};  // 0x00030005
  ConditionContext context;
  // Only these three name and kind pairs are known. Any other state query, such as "?Unknown",
  // gets nullopt and reads as empty text, so "?Unknown = 3" is false.
  context.state = [](char kind, std::string_view name) -> std::optional<int> {
    if (kind == '&' && name == "Docs") return kStateLocal;
    if (kind == '!' && name == "Docs") return kStateAbsent;
    if (kind == '$' && name == "Main") return kStateLocal;
    return std::nullopt;
  };
  // Replaces getenv so the cases do not depend on the test's own environment: LW_SET is "yes" and
  // every other name is unset.
  context.environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "LW_SET") return "yes";
    return std::nullopt;
  };
  struct Case {
    const char* condition;
    std::optional<bool> expected;
  };
  // Some expectations follow from the rules. "NAME <> "quillmap"" is true because comparison is
  // case-sensitive without '~'. "NAME = 1" is false because text never equals a number literal.
  // "EMPTY IMP NAME" is true because false implies anything. "NAME ~ "x"" fails on a lone '~'.
  // "NAME == "x"" fails because the second '=' starts no operand.
  const Case cases[] = {
      {"", true},
      {" \r\n\t", true},
      {"VersionNT64", true},
      {"NOT DOWN", false},
      {" not  EMPTY ", true},
      {"MISSING", false},
      {"VersionNT >= 601", true},
      {"VersionNT < 600", false},
      {"VersionNT = 603 AND NOT VersionNT64", false},
      {"Installed OR VersionNT >= 601", true},
      {"NOT (Installed OR EMPTY)", true},
      // Line breaks are blanks: a condition written over several lines.
      {"VersionNT >= 601\r\nAND\nNOT Installed", true},
      {"(VersionNT < 601)\n   OR\n   (NAME = \"Other\")", false},
      {"NAME = \"Quillmap\"", true},
      {"NAME <> \"quillmap\"", true},
      {"NAME ~= \"quillmap\"", true},
      {"NAME ~<> \"QUILLMAP\"", false},
      {"NAME >< \"llm\"", true},
      {"NAME << \"Quill\"", true},
      {"NAME >> \"map\"", true},
      {"NAME ~>> \"MAP\"", true},
      {"NAME >> \"Quill\"", false},
      {"NAME = 1", false},
      {"NAME <> 1", true},
      {"VersionNT = \"603\"", true},  // a property compared with a text compares as text
      {"FLAGS >< 2", true},           // bitwise on numbers
      {"FLAGS >< 1", false},
      {"PACKED << 3", true},  // high 16 bits
      {"PACKED >> 5", true},  // low 16 bits
      {"VersionNT XOR VersionNT64", false},
      {"EMPTY IMP NAME", true},
      {"NAME EQV VersionNT", true},
      {"NOT NAME = \"Quillmap\"", false},  // NOT binds looser than a comparison
      {"&Docs = 3 AND !Docs = 2", true},
      {"$Main = 3", true},
      {"?Unknown = 3", false},
      {"%LW_SET = \"yes\"", true},
      {"%LW_UNSET", false},
      {"NOTE", false},  // a property whose name starts with a keyword
      {"ANDROID OR ORBIT", false},
      {"-1 < 0", true},
      // Not conditions: the caller fails closed on them.
      {"VersionNT >= ", std::nullopt},
      {"(VersionNT", std::nullopt},
      {"VersionNT)", std::nullopt},
      {"A B", std::nullopt},
      {"NAME = \"open", std::nullopt},
      {"NAME ~ \"x\"", std::nullopt},
      {"AND", std::nullopt},
      {"VersionNT >= 601 AND", std::nullopt},
      {"12abc", std::nullopt},
      {"NAME == \"x\"", std::nullopt},
      {"% = 1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EvaluateCondition(c.condition, properties, context), c.expected) << c.condition;
  }
}

}  // namespace
}  // namespace launchweave::msi
