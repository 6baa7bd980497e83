/*
 * Tests download-token handling and the service client's byte widening: where the tokenized URL is
 * cut from an answer, that the whole answer must be UTF-8, which URLs are refused before any
 * network use, that a refused URL is left as it was, and how each answer byte becomes one
 * sign-extended unit.
 */
#include "services/url_tokenizer.h"

#include <gtest/gtest.h>

#include "services/service_client.h"

namespace launchweave::services {
namespace {

TEST(ExtractTokenizedUrl, TextBetweenTheTwoQuotesAfterTheKey) {
  // Whitespace after the colon is skipped by the search for the next quote, escapes stay as
  // written, the key is case-sensitive, and only its first occurrence is used.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"tokenizedUrl":"abc"})", "abc"},
      {R"({"tokenizedUrl":""})", ""},
      {R"({"tokenizedUrl": "https://h/a?t=1" , "x":"y"})", "https://h/a?t=1"},
      {R"({"tokenizedUrl":"https:\/\/h\/f.msi"})", R"(https:\/\/h\/f.msi)"},
      {R"({"url":"abc"})", ""},
      {R"({"tokenizedUrl":"unterminated)", ""},
      {R"({"tokenizedUrl":)", ""},
      {R"({"tokenizedurl":"abc"})", ""},
      {R"("tokenizedUrl":"first" "tokenizedUrl":"second")", "first"},
  };
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(ExtractTokenizedUrl(answer), expected) << answer;
  }
}

TEST(TokenizedUrlFromAnswer, OnlyAUtf8AnswerGivesAUrl) {
  const std::string key = "{\"tokenizedUrl\":\"https://h/";
  // The whole answer is checked before extraction, so a bad byte after the URL's closing quote
  // still gives an empty result.
  const std::pair<std::string, std::string> cases[] = {
      {key + "\xC3\xA9\"}", "https://h/\xC3\xA9"},
      {key + "a\"} \xFF", ""},         // not UTF-8 anywhere
      {key + "\xC3\"}", ""},           // cut sequence
      {key + "\xE0\x80\xAF\"}", ""},   // overlong
      {key + "\xED\xA0\x80\"}", ""},   // surrogate
      {key + "a\"}\xF0\x9F\x98", ""},  // cut at the end
  };
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(TokenizedUrlFromAnswer(answer), expected) << answer;
  }
}

TEST(HttpPostAndRead, RefusesUrlsItCannotPostWithoutNetworkActivity) {
  for (const char* url : {"ftp://127.0.0.1/file.msi", "https://", "127.0.0.1/file", "",
                          "https://127.0.0.1", "file:///etc/passwd"}) {
    std::string response = "stale";
    EXPECT_FALSE(HttpPostAndRead(url, "body", &response, false)) << url;
    // The response is cleared before the URL is checked, so even a refusal leaves it empty.
    EXPECT_EQ(response, "") << url;
  }
}

TEST(TokenizeUrl, EmptyAndFtpUrlsStayUnchanged) {
  // The empty URL is refused before parsing; the ftp URL fails the scheme check, so neither is
  // ever posted.
  for (std::string url : {std::string(), std::string("ftp://127.0.0.1/file.msi")}) {
    std::string before = url;
    EXPECT_FALSE(TokenizeUrl(&url));
    EXPECT_EQ(url, before);
  }
}

TEST(WidenSignedBytes, EveryByteIsOneSignExtendedUnit) {
  EXPECT_EQ(WidenSignedBytes("<a>DE</a>"), "<a>DE</a>");
  // 0xE9 becomes U+FFE9 and 0x80 U+FF80: three UTF-8 bytes each, never decoded as UTF-8.
  EXPECT_EQ(WidenSignedBytes("\xC3\xA9"), "\xEF\xBF\x83\xEF\xBE\xA9");
  EXPECT_EQ(WidenSignedBytes("\x80\xFF"), "\xEF\xBE\x80\xEF\xBF\xBF");
  // The length comes from the view, not a terminator, so an embedded NUL becomes U+0000 and
  // survives.
  EXPECT_EQ(WidenSignedBytes(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace launchweave::services
