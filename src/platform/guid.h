// GUIDs (CoCreateGuid): random, RFC 4122 version 4.
#pragma once

#include <optional>
#include <string>

namespace launchweave::platform {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper-case hexadecimal, without braces;
// nullopt when no random bytes can be had.
std::optional<std::string> NewGuid();

}  // namespace launchweave::platform
