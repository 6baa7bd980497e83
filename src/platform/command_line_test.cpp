/*
 * Checks SplitCommandLine against CommandLineToArgvW-style cases, round-trips QuoteArgument
 * through the splitter, and checks that RawArguments quotes key=value values and splits back to
 * the same list.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace launchweave::platform {
namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};

TEST(SplitCommandLine, FollowsCommandLineToArgvRules) {
  // The second case shows a leading blank giving an empty program name; the last shows an empty
  // line still giving one empty element.
  const SplitCase cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {" run=1 shortcut=\"/tmp/my setup\"", {"", "run=1", "shortcut=/tmp/my setup"}},
      {"\"C:\\Program Files\\x.exe\" /qn", {"C:\\Program Files\\x.exe", "/qn"}},
      {"p a\\\\b c", {"p", "a\\\\b", "c"}},            // backslashes without a quote stay
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},            // 2n backslashes + quote: n, quote toggles
      {"p a\\\"b", {"p", "a\"b"}},                     // 2n+1 backslashes + quote: literal quote
      {"p \"a\"\"b\"", {"p", "a\"b"}},                 // doubled quote inside quotes
      {"p \"\"", {"p", ""}},                           // empty quoted argument
      {"p   a\t\tb  ", {"p", "a", "b"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
  }
}

TEST(QuoteArgument, RoundTripsThroughSplit) {
  const char* samples[] = {"plain", "with space", "", "quote\"inside", "trail\\", "a\\\"b",
                           "tab\there", "back\\\\slash \\"};
  for (const char* s : samples) {
    // The "p " prefix supplies a program name, so the quoted sample is always at position 1.
    auto args = SplitCommandLine("p " + QuoteArgument(s));
    ASSERT_EQ(args.size(), 2u) << s;
    EXPECT_EQ(args[1], s);
  }
}

TEST(RawCommandLine, QuotesKeyValuesAndSplitsBack) {
  const char* argv[] = {"prog", "passthrough=a b", "run=1", "shortcut=/x y/z", "/qn"};
  SetProcessArguments(5, argv);
  std::string raw = RawArguments();
  // Every key=value value is quoted, even run=1, while /qn has no '=' and stays bare.
  EXPECT_EQ(raw, " passthrough=\"a b\" run=\"1\" shortcut=\"/x y/z\" /qn");
  auto args = SplitCommandLine(raw);
  EXPECT_EQ(args, (std::vector<std::string>{"", "passthrough=a b", "run=1", "shortcut=/x y/z", "/qn"}));
  // Resetting with argc 0 leaves no arguments, so no state carries over to later tests.
  SetProcessArguments(0, nullptr);
  EXPECT_EQ(RawArguments(), "");
}

}  // namespace
}  // namespace launchweave::platform
