#include "product/tracker_settings.h"

#include <glib.h>

#include <optional>

#include "platform/text.h"

namespace launchweave::product {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The value of the first pair whose key contains name; the pair is used up.
std::optional<std::string> TakeSetting(Pairs& pairs, std::string_view name) {
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    if (it->first.find(name) != std::string::npos) {
      std::string value = std::move(it->second);
      pairs.erase(it);
      return value;
    }
  }
  return std::nullopt;
}

std::string Lower(const std::string& text) {
  gchar* lowered = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string result = lowered != nullptr ? lowered : "";
  g_free(lowered);
  return result;
}

}  // namespace

Pairs ParseIniPairs(std::string_view bytes) {
  bytes = bytes.substr(0, kIniMaxBytes);
  // The text is handled as a C string: a zero byte ends it.
  bytes = bytes.substr(0, bytes.find('\0'));
  // Decoded once (a sequence cut at the limit becomes a replacement character), so lengths
  // count characters, not bytes.
  const std::u16string text = platform::Utf8ToUtf16(bytes);
  Pairs pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.size() < 3 || line.front() == u'#') continue;
    const size_t equals = line.find(u'=');
    if (equals == std::u16string_view::npos || equals == 0 || equals == line.size() - 1) continue;
    pairs.emplace_back(platform::Utf16ToUtf8(line.substr(0, equals)),
                       platform::Utf16ToUtf8(line.substr(equals + 1)));
  }
  return pairs;
}

void ApplyIniSettings(std::string_view bytes, TrackerSettings* settings) {
  Pairs pairs = ParseIniPairs(bytes);
  if (auto value = TakeSetting(pairs, "LOGGING_ENABLED")) {
    settings->logging_enabled = Lower(*value) == "true";
  }
  if (auto value = TakeSetting(pairs, "ALERTING_ENABLED")) {
    settings->alerting_enabled = Lower(*value) == "true";
  }
  if (auto value = TakeSetting(pairs, "TRACKING_ENVIRONMENT")) {
    std::string environment = Lower(*value);
    if (!environment.empty()) settings->environment = environment;
  }
  if (auto value = TakeSetting(pairs, "ONLINE_CONTAINER")) settings->online_container = *value;
}

}  // namespace launchweave::product
