#include "support/log_redaction.h"

#include <gtest/gtest.h>

namespace launchweave {
namespace {

// The registry lives for the process: each case uses tokens of its own.
TEST(LogRedaction, TheTokenOfATokenizedUrlNeverShowsAgain) {
  struct Case {
    const char* name;
    const char* original;
    const char* tokenized;
    const char* line;
    const char* expected;
  } cases[] = {
      {"token in the query", "https://dl.example/q/pkg.msi",
       "https://dl.example/q/pkg.msi?token=Q1w2e3r4t5&expires=99",
       "Start https://dl.example/q/pkg.msi?token=Q1w2e3r4t5&expires=99 (OFFSET:0).",
       "Start https://dl.example/q/pkg.msi?[redacted] (OFFSET:0)."},
      {"token added to a query the URL had", "https://dl.example/a.msi?channel=beta",
       "https://dl.example/a.msi?channel=beta&sig=Zx9Zx9Zx9",
       "GET https://dl.example/a.msi?channel=beta&sig=Zx9Zx9Zx9 and "
       "https://dl.example/a.msi?channel=beta",
       "GET https://dl.example/a.msi?[redacted] and https://dl.example/a.msi?channel=beta"},
      {"token in the path", "https://cdn.example/p/setup.exe",
       "https://cdn.example/tok-7f3a9c2e11/p/setup.exe",
       "Download https://cdn.example/tok-7f3a9c2e11/p/setup.exe finished",
       "Download https://cdn.example/[redacted]/p/setup.exe finished"},
      {"credentials in the authority", "https://mirror.example/x.zip",
       "https://u:pa55word99@mirror.example/x.zip", "url https://u:pa55word99@mirror.example/x.zip",
       "url https://[redacted]@mirror.example/x.zip"},
      {"a token of another line is blanked wherever it appears", "https://h.example/f.bin",
       "https://h.example/f.bin?t=Secret0815", "curl: bad URL ?t=Secret0815 twice ?t=Secret0815",
       "curl: bad URL ?[redacted] twice ?[redacted]"},
      {"an unchanged URL registers nothing", "https://h.example/keep/me.bin",
       "https://h.example/keep/me.bin", "https://h.example/keep/me.bin",
       "https://h.example/keep/me.bin"},
      {"short parts are not secrets", "https://h.example/s.bin", "https://h.example/s.bin?a=1",
       "https://h.example/s.bin?a=1 and a=1", "https://h.example/s.bin?a=1 and a=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddUrlTokenSecrets(c.original, c.tokenized);
    EXPECT_EQ(RedactSecrets(c.line), c.expected);
  }
}

TEST(LogRedaction, UrlQueryIsBlanked) {
  EXPECT_EQ(RedactUrlQuery("https://cdn.example/f.bin?Signature=abc&Expires=1"),
            "https://cdn.example/f.bin?[redacted]");
  EXPECT_EQ(RedactUrlQuery("https://cdn.example/f.bin#frag"),
            "https://cdn.example/f.bin#[redacted]");
  EXPECT_EQ(RedactUrlQuery("https://cdn.example/f.bin"), "https://cdn.example/f.bin");
}

}  // namespace
}  // namespace launchweave
