// Fuzz target: any bytes as "productanalytics.ini" beside the installer. Reading must not crash,
// and every pair it gives has a key and a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "product/tracker_settings.h"

using namespace launchweave::product;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : ParseIniPairs(bytes)) {
    if (key.empty() || value.empty()) std::abort();
  }
  TrackerSettings settings;
  ApplyIniSettings(bytes, &settings);
  return 0;
}
