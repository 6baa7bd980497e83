// Values of environment variables as the Environment table changes them: a formatted value
// whose NUL ([~]) stands for the value already there ("[~];/opt/q/bin" appends a part), and the
// removal that takes back only the part an install added. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include "msi/platform_names.h"

namespace launchweave::msi {

struct EnvironmentChange {
  std::string value;  // the variable's new value
  std::string part;   // what the install added (the whole value when whole)
  bool whole = true;
};

EnvironmentChange ApplyEnvironment(const std::optional<std::string>& existing,
                                   const std::string& formatted);

// The value after taking the part back; nullopt when nothing is left (remove the variable).
std::optional<std::string> RevertEnvironment(const std::string& current, const std::string& part,
                                             bool whole);

}  // namespace launchweave::msi
