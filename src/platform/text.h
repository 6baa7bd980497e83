// Text helpers shared by the platform layer and its callers.
// The native side keeps text as UTF-8 in std::string; registry string data is stored as UTF-16LE,
// as Windows does, so that byte limits of the design keep their meaning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launchweave::platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Upper- and lower-casing of ASCII letters only; other bytes pass through.
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle);

// Orders by UTF-16 code units, as the design's maps do (upper case before lower case).
bool Utf16Less(std::string_view a, std::string_view b);
struct Utf16Order {
  bool operator()(const std::string& a, const std::string& b) const { return Utf16Less(a, b); }
};

// Parses like the C runtime's wcstol base 10: leading blanks, optional sign, digits until the
// first non-digit; no digits gives 0. Overflow saturates.
long long ParseLeadingInteger(std::string_view text);

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace launchweave::platform
