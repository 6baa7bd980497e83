// The text work on an installer command line before it runs: switch tests and removal, the
// placeholders, and the post-install action value. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace launchweave::workflow {

// One argument of the command line (split with the Windows rules) equals the switch, both
// compared in upper case.
bool HasSwitch(std::string_view command_line, std::string_view switch_text);

// Removes every occurrence of text (any case) that begins an argument (at the start, after a
// blank, or after a double quote that opens the argument), with what follows it up to the next
// blank, until none is left.
std::string RemoveSwitch(std::string_view command_line, std::string_view text);

// Replaces the first occurrence of placeholder (three characters or more) by value, quoted as
// one argument (platform::QuoteAlways: double quotes, with its '"' and backslashes escaped) when
// quote is set. Unchanged when the placeholder is not there.
std::string ReplacePlaceholder(std::string_view command_line, std::string_view placeholder,
                               std::string_view value, bool quote);

// Where the value of "LAUNCHONEXIT=" lies: from just after the "=" to the first blank after the
// last double quote of the rest (or, without a quote there, the first blank), or to the end.
struct ValueSpan {
  size_t start = 0;
  size_t end = 0;
};
std::optional<ValueSpan> GetLaunchOnExitValue(std::string_view command_line);

inline constexpr char kLogFilePlaceholder[] = "$LOGFILE$";
inline constexpr char kStubPathPlaceholder[] = "$STUBPATH$";
inline constexpr char kGuidPlaceholder[] = "$GUID$";

}  // namespace launchweave::workflow
