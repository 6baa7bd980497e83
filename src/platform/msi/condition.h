// Windows Installer conditions (component conditions, launch conditions) over a property map:
// NOT, AND, OR, parentheses, property names, integers, "strings" and the comparisons = <> < > <=
// >=. Pure; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace launchweave::platform::msi {

using PropertyMap = std::map<std::string, std::string>;

// true or false; nullopt for a condition outside that grammar (component and feature states,
// environment variables, substring operators, bad syntax). An empty condition is true.
std::optional<bool> EvaluateCondition(std::string_view condition, const PropertyMap& properties);

}  // namespace launchweave::platform::msi
