#include "product/tracker_settings.h"

#include <gtest/gtest.h>

namespace launchweave::product {
namespace {

TrackerSettings Apply(const std::string& text) {
  TrackerSettings settings;
  settings.online_container = "https://default.example/page.html";
  ApplyIniSettings(text, &settings);
  return settings;
}

TEST(TrackerSettings, LineRules) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    Pairs pairs;
  } cases[] = {
      {"A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"=\n==\n===\n=ab\nab=\nab\n# C=3\n", {}},
      {"a=b=c\n", {{"a", "b=c"}}},      // the first "=" splits
      {"K=v\r\n", {{"K", "v\r"}}},      // the carriage return stays in the value
      {"  K = v ", {{"  K ", " v "}}},  // nothing is trimmed
      {"ab\n\n\nK=v", {{"K", "v"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIniPairs(c.text), c.pairs) << c.text;
  // A zero byte ends the text.
  EXPECT_EQ(ParseIniPairs(std::string("K=v\0L=w", 7)), (Pairs{{"K", "v"}}));
}

TEST(TrackerSettings, Keys) {
  struct Case {
    const char* text;
    bool logging;
    bool alerting;
    const char* environment;
  } cases[] = {
      {"", false, false, "production"},
      {"LOGGING_ENABLED=TRUE", true, false, "production"},
      {"LOGGING_ENABLED=true\r", false, false, "production"},
      {"LOGGING_ENABLED=yes", false, false, "production"},
      {"ALERTING_ENABLED=True\nLOGGING_ENABLED=false", false, true, "production"},
      {"TRACKING_ENVIRONMENT=Staging", false, false, "staging"},
      {"TRACKING_ENVIRONMENT=ÜBUNG", false, false, "übung"},
      // A key is found by a substring; the pair is then used up for the next setting.
      {"MY_LOGGING_ENABLED_X=true", true, false, "production"},
      {"LOGGING_ENABLED=false\nLOGGING_ENABLED=true", false, false, "production"},
      // "ALERTING_ENABLED" does not contain "LOGGING_ENABLED", but the other way it would:
      {"LOGGING_ENABLED_ALERTING_ENABLED=true", true, false, "production"},
  };
  for (const Case& c : cases) {
    TrackerSettings s = Apply(c.text);
    EXPECT_EQ(s.logging_enabled, c.logging) << c.text;
    EXPECT_EQ(s.alerting_enabled, c.alerting) << c.text;
    EXPECT_EQ(s.environment, c.environment) << c.text;
  }
}

TEST(TrackerSettings, OnlineContainerIsTakenUnchanged) {
  EXPECT_EQ(Apply("ONLINE_CONTAINER=https://a.example/x?y=z").online_container,
            "https://a.example/x?y=z");
  EXPECT_EQ(Apply("ONLINE_CONTAINER=http://127.0.0.1:9/p\r").online_container,
            "http://127.0.0.1:9/p\r");
  EXPECT_EQ(Apply("OTHER=1").online_container, "https://default.example/page.html");
}

TEST(TrackerSettings, OnlyTheFirst4095BytesCount) {
  std::string text(4095 - 20, '#');
  text += "\nLOGGING_ENABLED=true";  // its last byte lies beyond the limit
  ASSERT_GT(text.size(), kIniMaxBytes);
  TrackerSettings s = Apply(text);
  EXPECT_FALSE(s.logging_enabled);
  text = std::string(4095 - 21, '#') + "\nLOGGING_ENABLED=true";
  ASSERT_EQ(text.size(), kIniMaxBytes);
  EXPECT_TRUE(Apply(text).logging_enabled);
}

TEST(TrackerSettings, GarbageGivesDefaults) {
  std::string garbage;
  uint32_t x = 12345;
  for (int i = 0; i < 100 * 1024; ++i) {
    x = x * 1103515245 + 12345;
    garbage.push_back(static_cast<char>(x >> 24));
  }
  garbage += "\nLOGGING_ENABLED=true\n";  // far beyond what is read
  TrackerSettings s = Apply(garbage);
  EXPECT_FALSE(s.logging_enabled);
  EXPECT_FALSE(s.environment.empty());
}

}  // namespace
}  // namespace launchweave::product
