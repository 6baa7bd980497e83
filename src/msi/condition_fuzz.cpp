// Fuzz target: any text as an installer condition (launch, component, feature and sequence
// conditions come from the package). Evaluating must not crash, and the answer does not depend
// on the properties the condition does not name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "msi/condition.h"

using namespace launchweave::msi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view condition(reinterpret_cast<const char*>(data), size);
  static const PropertyMap properties{
      {"VersionNT", "603"}, {"VersionNT64", "603"},    {"Installed", ""},
      {"REMOVE", "ALL"},    {"ALLUSERS", "1"},         {"INSTALLDIR", "C:\\Program Files\\Q"},
      {"Privileged", "1"},  {"NUMBER", "-2147483648"}, {"BIG", "4294967296"},
      {"EMPTY", ""},        {"TEXT", "Quillmap 24"},   {"LANG_ID", "1033"},
  };
  ConditionContext context;
  context.state = [](char kind, std::string_view name) -> std::optional<int> {
    if (name == "Main") return kind == '$' || kind == '&' ? kStateLocal : kStateAbsent;
    if (name == "Docs") return kStateAdvertised;
    return std::nullopt;
  };
  context.environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "PATH") return "/usr/bin";
    return std::nullopt;
  };
  const std::optional<bool> result = EvaluateCondition(condition, properties, context);
  if (condition.find("Unnamed") == std::string_view::npos) {
    PropertyMap more = properties;
    more["Unnamed"] = "1";
    if (EvaluateCondition(condition, more, context) != result) std::abort();
  }
  return 0;
}
