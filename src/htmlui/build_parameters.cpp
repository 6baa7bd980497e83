#include "htmlui/build_parameters.h"

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace launchweave::htmlui {
namespace {

bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

}  // namespace

std::string BuildParameterText(std::string_view script, std::string_view name) {
  // The last assignment wins, as when the script runs: the built file has "NAME: \"...\"" in
  // its object, a stamped one adds "installParams[\"NAME\"] = \"...\";" after it.
  std::string found;
  for (size_t at = script.find(name); at != std::string_view::npos;
       at = script.find(name, at + 1)) {
    // The whole name, as a key: not a part of a longer name.
    if (at > 0 && IsNameCharacter(script[at - 1])) continue;
    size_t i = at + name.size();
    if (i < script.size() && script[i] == '"') ++i;  // "NAME" as JSON writes keys
    if (i < script.size() && script[i] == ']') ++i;  // installParams["NAME"]
    while (i < script.size() && std::isspace(static_cast<unsigned char>(script[i]))) ++i;
    if (i >= script.size() || (script[i] != ':' && script[i] != '=')) continue;
    ++i;
    while (i < script.size() && std::isspace(static_cast<unsigned char>(script[i]))) ++i;
    if (i >= script.size() || script[i] != '"') continue;
    size_t end = i + 1;
    while (end < script.size() && script[end] != '"') end += script[end] == '\\' ? 2 : 1;
    if (end >= script.size()) continue;
    const auto value = nlohmann::json::parse(script.substr(i, end + 1 - i), nullptr, false);
    if (value.is_string()) found = value.get<std::string>();
  }
  return found;
}

std::string ReadBuildParameterText(const std::string& bundle_folder, std::string_view name) {
  std::ifstream in(bundle_folder + "config/installparams.js", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return BuildParameterText(text.str(), name);
}

}  // namespace launchweave::htmlui
