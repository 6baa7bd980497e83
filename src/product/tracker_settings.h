// The product-analytics tracker's settings and the file that changes them,
// "productanalytics.ini": UTF-8 lines of KEY=value, of which only the first 4095 bytes count.
// A line shorter than 3 characters, one beginning with "#", one without "=" or with "=" first or
// last is skipped; the key is what stands before the first "=", the value everything after it
// (a carriage return of a Windows line end stays part of the value). A setting takes the first
// pair whose key contains the setting's name, and that pair is then used up.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launchweave::product {

inline constexpr size_t kIniMaxBytes = 4095;
inline constexpr char kIniFileName[] = "productanalytics.ini";

struct TrackerSettings {
  bool logging_enabled = false;
  bool alerting_enabled = false;
  std::string environment = "production";
  std::string online_container;  // URL of the product-analytics page
};

// The pairs of the file, in file order (the bytes after the first 4095 are ignored).
std::vector<std::pair<std::string, std::string>> ParseIniPairs(std::string_view bytes);

// Applies LOGGING_ENABLED, ALERTING_ENABLED, TRACKING_ENVIRONMENT and ONLINE_CONTAINER.
void ApplyIniSettings(std::string_view bytes, TrackerSettings* settings);

}  // namespace launchweave::product
