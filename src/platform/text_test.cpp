#include "platform/text.h"

#include <gtest/gtest.h>

namespace launchweave::platform {
namespace {

TEST(Text, Utf8AndUtf16RoundTrip) {
  const std::string samples[] = {"", "abc", "Grüße", "日本語", "emoji \xF0\x9F\x98\x80 end"};
  for (const auto& s : samples) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);  // one surrogate pair
}

TEST(Text, OrdersAsUtf16CodeUnits) {
  EXPECT_TRUE(Utf16Less("Zebra", "apple"));  // upper case before lower case
  // U+FF21 sorts after a supplementary character in code points but before it in UTF-16.
  EXPECT_TRUE(Utf16Less("\xEF\xBC\xA1", "\xF0\x9F\x98\x80") == false);
  EXPECT_TRUE(Utf16Less("\xF0\x9F\x98\x80", "\xEF\xBC\xA1"));
}

TEST(Text, ParsesLeadingIntegerLikeWcstol) {
  struct Case {
    const char* text;
    long long value;
  };
  const Case cases[] = {{"", 0}, {"  42abc", 42}, {"-7", -7}, {"+9", 9}, {"x1", 0},
                        {"4294967295", 4294967295LL}, {"99999999999999999999999", INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(ParseLeadingInteger(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace launchweave::platform
