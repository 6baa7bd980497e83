/*
 * Checks the unit, trims blanks and line ends, then reads first, last and total through
 * ReadNumber, which consumes each field and its separator from the shared view.
 */
#include "downloader/content_range.h"

#include <charconv>

namespace downloader {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads digits up to stop (the end when stop is 0); nullopt for no digits, a sign, or overflow.
std::optional<std::int64_t> ReadNumber(std::string_view* text, char stop) {
  size_t end = stop == 0 ? text->size() : text->find(stop);
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  std::int64_t value = 0;
  const char* begin = text->data();
  auto [ptr, ec] = std::from_chars(begin, begin + end, value);
  // from_chars accepts a leading minus, so "-0" is refused by the first-character check; "+" stops
  // parsing early and fails the end check.
  if (ec != std::errc() || ptr != begin + end || value < 0 || (*text)[0] == '-') {
    return std::nullopt;
  }
  text->remove_prefix(stop == 0 ? end : end + 1);
  return value;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  static constexpr std::string_view kUnit = "bytes";
  // Requires a character after the unit, so front() below never reads an empty view.
  if (value.size() <= kUnit.size()) return std::nullopt;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    if ((value[i] | 0x20) != kUnit[i]) return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  if (!IsBlank(value.front())) return std::nullopt;
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() &&
         (IsBlank(value.back()) || value.back() == '\r' || value.back() == '\n')) {
    value.remove_suffix(1);
  }
  const auto first = ReadNumber(&value, '-');
  if (!first) return std::nullopt;
  const auto last = ReadNumber(&value, '/');
  if (!last) return std::nullopt;
  const auto total = ReadNumber(&value, 0);
  // With first >= 0 and last < total, size cannot overflow; "bytes 5-9/10" gives first 5, size 5,
  // total 10.
  if (!total || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last - *first + 1, *total};
}

}  // namespace downloader
