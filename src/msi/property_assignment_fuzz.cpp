// Fuzz target: any text as the property assignments of an installer command line, and as
// formatted text from a package. Parsing must not crash; what is parsed, written back as
// assignments, parses to the same properties.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "msi/install_plan.h"

using namespace launchweave::msi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PropertyMap properties;
  std::string error;
  if (ParsePropertyAssignments(text, &properties, &error)) {
    std::string written;
    for (const auto& [name, value] : properties) {
      written += FormatPropertyAssignment(name, value) + " ";
    }
    PropertyMap again;
    if (!ParsePropertyAssignments(written, &again, &error) || again != properties) std::abort();
  }
  const std::map<std::string, std::filesystem::path> directories{{"INSTALLDIR", "/opt/Quillmap"}};
  (void)FormatText(text, PropertyLookup(properties, directories));
  RegistryData registry;
  (void)ParseRegistryValue(FormatText(text, PropertyLookup(properties, directories)), &registry);
  (void)TargetLongName(text);
  (void)IsSafeName(text);
  (void)CompareVersions(text, "24.1.0.5");
  return 0;
}
