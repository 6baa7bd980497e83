/*
 * Splits a Windows command line with CommandLineToArgvW's rules, and quotes arguments so that the
 * split gives them back whole. SetProcessArguments keeps argv[1..] under a mutex, and it must run
 * before Arguments, RawArguments or RawCommandLine read that list. Those three rebuild the list or
 * the raw text with the executable path in front.
 */
#include "platform/command_line.h"

#include <mutex>

#include "platform/process.h"

namespace launchweave::platform {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_arguments;  // argv[1..]

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Writes text as a quoted part: backslashes before a quote or the closing quote are doubled.
void AppendQuoted(std::string* out, std::string_view text) {
  out->push_back('"');
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // n backslashes before a quote become 2n+1 backslashes and the quote. For example, one
      // backslash then a quote is written as three backslashes then the quote.
      out->append(backslashes * 2 + 1, '\\');
    } else {
      // Backslashes not followed by a quote are copied as they are, because the splitter keeps
      // them literally.
      out->append(backslashes, '\\');
    }
    backslashes = 0;
    out->push_back(c);
  }
  // Trailing backslashes come right before the closing quote, so they are doubled: trail plus one
  // backslash ends as two backslashes and the quote.
  out->append(backslashes * 2, '\\');
  out->push_back('"');
}

bool NeedsQuotes(std::string_view text) {
  // An empty argument needs quotes too, or it would vanish in the split.
  return text.empty() || text.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

std::string QuoteValueForm(std::string_view argument) {
  size_t eq = argument.find('=');
  std::string_view key = eq == std::string_view::npos ? argument : argument.substr(0, eq);
  // With no '=', a leading '=', or a key that needs quotes, the whole argument is quoted;
  // otherwise only the value is, so run=1 becomes run="1".
  if (eq == std::string_view::npos || eq == 0 || NeedsQuotes(key)) return QuoteArgument(argument);
  std::string out(key);
  out.push_back('=');
  AppendQuoted(&out, argument.substr(eq + 1));
  return out;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  std::string program;
  // Position 0 has its own rule: after a leading quote it runs to the next quote with no backslash
  // escapes, otherwise to the first blank.
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') program.push_back(line[i++]);
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !IsBlank(line[i])) program.push_back(line[i++]);
  }
  // Pushed even when empty, so the result always has at least one element.
  args.push_back(program);
  while (i < line.size() && IsBlank(line[i])) ++i;

  std::string current;
  bool started = false;
  int quote_count = 0;  // odd while inside quotes
  size_t backslashes = 0;
  while (i < line.size()) {
    char c = line[i];
    if (IsBlank(c) && quote_count == 0) {
      // started is set by any non-blank character, quotes included, so "" still yields an empty
      // argument.
      if (started) args.push_back(current);
      current.clear();
      started = false;
      backslashes = 0;
      while (i < line.size() && IsBlank(line[i])) ++i;
      continue;
    }
    started = true;
    if (c == '\\') {
      current.push_back(c);
      ++backslashes;
      ++i;
      continue;
    }
    if (c == '"') {
      if (backslashes % 2 == 0) {
        // current already holds every backslash. With an even count, half of them are trimmed and
        // the quote toggles quoting, so two backslashes then a quote leave one backslash.
        current.resize(current.size() - backslashes / 2);
        ++quote_count;
      } else {
        // With an odd count, half (rounded down) plus the escaping one are trimmed, and the quote
        // is kept as a literal.
        current.resize(current.size() - backslashes / 2 - 1);
        current.push_back('"');
      }
      ++i;
      backslashes = 0;
      // Runs of quotes: every third gives a literal quote.
      while (i < line.size() && line[i] == '"') {
        if (++quote_count == 3) {
          current.push_back('"');
          quote_count = 0;
        }
        ++i;
      }
      // A count of 2 after a run means quoting opened and closed, so it resets and a blank ends
      // the argument again.
      if (quote_count == 2) quote_count = 0;
      continue;
    }
    backslashes = 0;
    current.push_back(c);
    ++i;
  }
  // A last argument with no trailing blank is flushed here.
  if (started) args.push_back(current);
  return args;
}

std::string QuoteArgument(std::string_view argument) {
  if (!NeedsQuotes(argument)) return std::string(argument);
  std::string out;
  AppendQuoted(&out, argument);
  return out;
}

std::string QuoteAlways(std::string_view text) {
  std::string out;
  AppendQuoted(&out, text);
  return out;
}

void SetProcessArguments(int argc, const char* const* argv) {
  std::lock_guard lock(g_mutex);
  g_arguments.clear();
  // argc 0 with a null argv only clears the list, because the loop never runs.
  for (int i = 1; i < argc; ++i) g_arguments.emplace_back(argv[i]);
}

std::vector<std::string> Arguments() {
  std::vector<std::string> out{ExecutablePath()};
  std::lock_guard lock(g_mutex);
  out.insert(out.end(), g_arguments.begin(), g_arguments.end());
  return out;
}

std::string RawArguments() {
  std::lock_guard lock(g_mutex);
  std::string out;
  for (const auto& arg : g_arguments) {
    // Each argument is preceded by one blank, so the result is either empty or starts with the
    // separator.
    out.push_back(' ');
    out += QuoteValueForm(arg);
  }
  return out;
}

std::string RawCommandLine() {
  std::string path = ExecutablePath();
  // A path that needs quotes is put between two quotes exactly as it is.
  std::string out = NeedsQuotes(path) ? "\"" + path + "\"" : path;
  return out + RawArguments();
}

}  // namespace launchweave::platform
