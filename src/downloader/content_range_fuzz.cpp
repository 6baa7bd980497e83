// Fuzz target: any text as the Content-Range header of an answer. A range that is accepted lies
// inside the complete length, so the downloads' offset arithmetic cannot overflow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "downloader/content_range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto range =
      downloader::ParseContentRange(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!range) return 0;
  if (range->first < 0 || range->size <= 0 || range->total <= 0 ||
      range->first > range->total - range->size) {
    std::abort();
  }
  return 0;
}
