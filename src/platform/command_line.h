// Windows command lines on Linux. Command lines that the design builds as one text are split
// with CommandLineToArgvW's rules before a process is started, and a process can see its own
// arguments again as one raw text (GetCommandLineW), rebuilt so that it splits back the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launchweave::platform {

// CommandLineToArgvW: position 0 follows the program-name rule (a leading blank gives an empty
// position 0); later arguments follow the backslash and double-quote rules.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Quotes one argument only when it needs it, so that SplitCommandLine returns it unchanged.
std::string QuoteArgument(std::string_view argument);
// Always in double quotes, with the escapes SplitCommandLine undoes (a path that holds '"' or
// ends with a backslash comes back whole).
std::string QuoteAlways(std::string_view text);

// Remembers this process's arguments (argv[1..]) for RawCommandLine and Arguments. Called once
// by main before anything reads the command line.
void SetProcessArguments(int argc, const char* const* argv);
// The argument list: position 0 is the executable path, then argv[1..].
std::vector<std::string> Arguments();
// The raw command line: the quoted executable path, then each argument. The shell has already
// removed the quotes a user typed, so the value of a "key=value" argument is always written in
// double quotes (key="value"): options such as passthrough="..." are found in the raw text as
// their users wrote them on Windows.
std::string RawCommandLine();
// RawCommandLine without the program path: empty, or starting with the separating blank.
std::string RawArguments();

}  // namespace launchweave::platform
