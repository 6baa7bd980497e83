/*
 * Applies an Environment-table value to a variable and takes it back. A NUL in the formatted value
 * splits it into the text before and after the existing value. The part the install owns is that
 * text with its outer semicolons trimmed, and reverting removes the first place that part occurs.
 */
#include "msi/environment_value.h"

namespace launchweave::msi {
namespace {

std::string TrimSeparators(const std::string& text) {
  size_t first = text.find_first_not_of(';');
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(';');
  return text.substr(first, last - first + 1);
}

}  // namespace

EnvironmentChange ApplyEnvironment(const std::optional<std::string>& existing,
                                   const std::string& formatted) {
  size_t nul = formatted.find('\0');
  // Without a NUL the formatted value replaces the variable whole and is itself the owned part.
  if (nul == std::string::npos) return {formatted, formatted, true};
  std::string prefix = formatted.substr(0, nul);
  std::string suffix = formatted.substr(nul + 1);
  EnvironmentChange change;
  change.whole = false;
  change.part = TrimSeparators(prefix + suffix);
  std::string old = existing.value_or("");
  // An absent or empty old value gives only the trimmed part, so "\0;/q/bin" on nothing yields
  // "/q/bin", not ";/q/bin".
  change.value = old.empty() ? change.part : prefix + old + suffix;
  return change;
}

std::optional<std::string> RevertEnvironment(const std::string& current, const std::string& part,
                                             bool whole) {
  if (whole) {
    if (current == part) return std::nullopt;
    return current;  // changed since: not ours any more
  }
  std::string value = current;
  // Trying ";part" and then "part;" takes one separator with the part: "/a;/q/bin;/b" loses
  // ";/q/bin" and leaves "/a;/b".
  for (const std::string& candidate : {";" + part, part + ";", part}) {
    size_t at = value.find(candidate);
    if (at != std::string::npos) {
      value.erase(at, candidate.size());
      break;
    }
  }
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace launchweave::msi
