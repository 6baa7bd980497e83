// Long options of the verbs: "--name VALUE", "--name=VALUE" or a flag "--name"; "--" ends the
// options. Plain functions; main thread of lw-publish.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace launchweave::publish {

// Exit status of every verb.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // bad input, or a file that cannot be read or written
inline constexpr int kExitUsage = 2;

struct OptionSpec {
  const char* name;  // without the leading "--"
  bool takes_value;
};

struct ParsedOptions {
  std::vector<std::pair<std::string, std::string>> options;  // in command-line order
  std::vector<std::string> operands;

  bool Has(const std::string& name) const;
  // The last value given for name, or fallback.
  std::string Last(const std::string& name, const std::string& fallback = "") const;
};

// False with a reason for an unknown option or a missing value.
bool ParseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& known,
                  ParsedOptions* parsed, std::string* error);

}  // namespace launchweave::publish
