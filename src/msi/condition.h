// Windows Installer conditions (launch conditions, component and feature conditions, sequence
// conditions) over a property map: NOT, AND, OR, XOR, EQV, IMP, parentheses, the comparisons
// = <> < > <= >= with their case-insensitive forms (~=, ...), the substring and bitwise operators
// >< << >>, property names, %ENVIRONMENT variables, $component ?component &feature !feature
// states, integers and "strings". Blanks include line breaks. Pure; any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include "msi/platform_names.h"

namespace launchweave::msi {

using PropertyMap = std::map<std::string, std::string>;

// Install states as conditions see them (INSTALLSTATE_*).
inline constexpr int kStateUnknown = -1;
inline constexpr int kStateAdvertised = 1;
inline constexpr int kStateAbsent = 2;
inline constexpr int kStateLocal = 3;
inline constexpr int kStateSource = 4;

// What a condition can ask beyond properties. kind is '$' (component action), '?' (component
// installed), '&' (feature action) or '!' (feature installed); nullopt for an unknown name.
struct ConditionContext {
  std::function<std::optional<int>(char kind, std::string_view name)> state;
  std::function<std::optional<std::string>(std::string_view name)> environment;  // default getenv
};

// true or false; nullopt when the text is not a condition (bad syntax): callers fail closed on
// it. An empty condition is true.
std::optional<bool> EvaluateCondition(std::string_view condition, const PropertyMap& properties,
                                      const ConditionContext& context = {});

}  // namespace launchweave::msi
