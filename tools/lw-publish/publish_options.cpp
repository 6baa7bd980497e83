/*
 * Splits a verb's arguments into options and operands against a table of known long options. Every
 * option occurrence is kept in command-line order, so a lookup can ask whether an option appeared
 * at all or take its last value. A value comes from after "=" or else from the next argument. An
 * argument that is not "--" followed by at least one character becomes an operand.
 */
#include "publish_options.h"

namespace launchweave::publish {

// A flag is stored with an empty value, so this is the only way to tell that it was given.
bool ParsedOptions::Has(const std::string& name) const {
  for (const auto& [key, value] : options) {
    if (key == name) return true;
  }
  return false;
}

// Scans every entry and keeps overwriting, so "--node a --node b" yields "b".
std::string ParsedOptions::Last(const std::string& name, const std::string& fallback) const {
  std::string result = fallback;
  for (const auto& [key, value] : options) {
    if (key == name) result = value;
  }
  return result;
}

bool ParseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& known,
                  ParsedOptions* parsed, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after "--" is an operand, even text that looks like an option.
    if (arg == "--") {
      parsed->operands.insert(parsed->operands.end(), args.begin() + static_cast<long>(i) + 1,
                              args.end());
      return true;
    }
    // "-", "-x" and any other text without a "--" prefix and a name become operands.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      parsed->operands.push_back(arg);
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name =
        arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec* found = nullptr;
    // Only an exact name matches; abbreviations are not accepted.
    for (const auto& s : known) {
      if (name == s.name) found = &s;
    }
    if (found == nullptr) {
      *error = "unknown option '--" + name + "'";
      return false;
    }
    if (!found->takes_value) {
      if (equals != std::string::npos) {
        *error = "option '--" + name + "' takes no value";
        return false;
      }
      parsed->options.emplace_back(name, "");
    } else if (equals != std::string::npos) {
      parsed->options.emplace_back(name, arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is taken even when it starts with "--", so "--node --help" sets node to
      // "--help".
      parsed->options.emplace_back(name, args[++i]);
    } else {
      *error = "option '--" + name + "' needs a value";
      return false;
    }
  }
  return true;
}

}  // namespace launchweave::publish
