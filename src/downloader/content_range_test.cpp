#include "downloader/content_range.h"

#include <gtest/gtest.h>

namespace downloader {
namespace {

TEST(ContentRange, ReadsWellFormedRangesAndRefusesTheRest) {
  struct Case {
    const char* value;
    bool valid;
    std::int64_t first, size, total;
  } cases[] = {
      {"bytes 0-99/1000", true, 0, 100, 1000},
      {"bytes 999-999/1000", true, 999, 1, 1000},
      {"BYTES  5-9/10\r\n", true, 5, 5, 10},
      {"bytes\t0-9223372036854775806/9223372036854775807", true, 0, 9223372036854775807,
       9223372036854775807},
      // What the server may send that is not a range we can use.
      {"bytes */1000", false},
      {"bytes 0-99/*", false},
      {"bytes 10-5/100", false},   // ends before it begins
      {"bytes 0-100/100", false},  // past the complete length
      {"bytes -5-3/7", false},     // signs are not digits
      {"bytes +5-6/7", false},
      {"bytes 0-+6/7", false},
      {"bytes 0-99/1000x", false},
      {"bytes0-99/1000", false},
      {"items 0-99/1000", false},
      {"bytes 0-9223372036854775808/9223372036854775809", false},  // overflow
      // Far apart: the size must not overflow.
      {"bytes -9223372036854775808-9223372036854775807/1", false},
      {"bytes ", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto range = ParseContentRange(c.value);
    ASSERT_EQ(range.has_value(), c.valid);
    if (!range) continue;
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->size, c.size);
    EXPECT_EQ(range->total, c.total);
  }
}

}  // namespace
}  // namespace downloader
