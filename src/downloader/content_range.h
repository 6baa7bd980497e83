// The Content-Range header of a 206 answer: "bytes first-last/complete". Whatever the server
// sends is outside input: numbers that overflow, a range that ends before it begins or past the
// complete length, or an unknown complete length ("*") are not a range.
//
// Thread safety: pure function, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace downloader {

struct ContentRange {
  std::int64_t first = 0;  // offset of the first byte sent
  std::int64_t size = 0;   // last - first + 1, never 0
  std::int64_t total = 0;  // complete length, above last
};

// The unit "bytes" (any case), blanks, then digits only: first <= last < total.
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace downloader
