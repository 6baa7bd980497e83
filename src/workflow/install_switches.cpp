#include "workflow/install_switches.h"

#include "platform/command_line.h"
#include "platform/text.h"

namespace launchweave::workflow {
namespace {

// At the start, after a blank, or after a double quote that itself opens an argument. A quote
// inside an assignment (INSTALLDIR="/lib/app") does not start one: paths here begin with "/",
// so such a value must not be taken for a switch.
bool BeginsArgument(const std::string& text, size_t at) {
  if (at == 0 || text[at - 1] == ' ') return true;
  return text[at - 1] == '"' && (at == 1 || text[at - 2] == ' ');
}

}  // namespace

bool HasSwitch(std::string_view command_line, std::string_view switch_text) {
  const std::string wanted = platform::AsciiUpper(switch_text);
  for (const std::string& argument : platform::SplitCommandLine(command_line)) {
    if (platform::AsciiUpper(argument) == wanted) return true;
  }
  return false;
}

std::string RemoveSwitch(std::string_view command_line, std::string_view text) {
  std::string result(command_line);
  if (text.empty()) return result;
  const std::string needle = platform::AsciiLower(text);
  for (;;) {
    const std::string lower = platform::AsciiLower(result);
    size_t found = std::string::npos;
    for (size_t at = lower.find(needle); at != std::string::npos; at = lower.find(needle, at + 1)) {
      if (BeginsArgument(lower, at)) {
        found = at;
        break;
      }
    }
    if (found == std::string::npos) return result;
    const size_t blank = result.find(' ', found + needle.size());
    result.erase(found, blank == std::string::npos ? std::string::npos : blank - found);
  }
}

std::string ReplacePlaceholder(std::string_view command_line, std::string_view placeholder,
                               std::string_view value, bool quote) {
  std::string result(command_line);
  if (placeholder.size() < 3) return result;
  const size_t at = result.find(placeholder);
  if (at == std::string::npos) return result;
  // Quoted with the escapes the package's command-line parser undoes: a path that holds '"' or
  // ends with a backslash reaches it as one whole argument.
  result.replace(at, placeholder.size(), quote ? platform::QuoteAlways(value) : std::string(value));
  return result;
}

std::optional<ValueSpan> GetLaunchOnExitValue(std::string_view command_line) {
  static constexpr std::string_view kKey = "LAUNCHONEXIT=";
  const size_t key = command_line.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  ValueSpan span;
  span.start = key + kKey.size();
  const size_t last_quote = command_line.rfind('"');
  const size_t from =
      last_quote != std::string_view::npos && last_quote >= span.start ? last_quote : span.start;
  const size_t blank = command_line.find(' ', from);
  span.end = blank == std::string_view::npos ? command_line.size() : blank;
  return span;
}

}  // namespace launchweave::workflow
