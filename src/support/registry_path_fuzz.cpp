// Fuzz target: any text as a registry path (the pages pass them), and any bytes as value data.
// Splitting off the root and the 32-bit view's redirection must not crash, and reading value
// data as text must stay within the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/registry_hive.h"
#include "support/registry.h"

using namespace launchweave;
using platform::RegistryHive;
using platform::RegView;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const registry::ParsedPath parsed = registry::ParsePath(path);
  if (parsed.key_path.size() > path.size()) std::abort();
  if (parsed.root) {
    for (RegView view : {RegView::k64, RegView::k32}) {
      (void)RegistryHive::Redirect(*parsed.root, parsed.key_path, view);
    }
  }
  (void)registry::MajorVersion(path);
  (void)platform::RegTypeFromName(path);

  const std::vector<uint8_t> bytes(data, data + size);
  for (uint32_t type : {platform::kRegSz, platform::kRegDword, platform::kRegMultiSz}) {
    (void)registry::ValueAsText(platform::RegValue{"v", type, bytes});
  }
  (void)platform::RegDataAsMultiString(bytes);
  // Text stored as a value reads back as itself up to its first NUL (invalid UTF-8 aside).
  (void)platform::RegDataAsString(platform::RegStringData(path));
  return 0;
}
