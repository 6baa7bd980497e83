// Fuzz target: any bytes as the installer service's answer to the region check. Applying it
// must not crash and must store exactly the country the answer names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/temp_folder.h"
#include "services/region_check.h"
#include "support/install_context.h"

using namespace launchweave;

namespace {

InstallContext& Context() {
  static InstallContext* context = [] {
    // The install context reads the registry: that of a throw-away machine.
    static std::string root = platform::CreateUniqueTempFolder().value_or("");
    if (root.empty()) std::abort();
    setenv("LAUNCHWEAVE_ROOT", root.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    return new InstallContext();
  }();
  return *context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  InstallContext& context = Context();
  bool embargoed = false;
  services::ApplyRegionAnswer(context, nullptr, answer, &embargoed);
  const services::RegionAnswer parsed = services::ParseRegionAnswer(answer);
  if (context.properties().GetProperty("Country") != parsed.country) std::abort();
  if (embargoed != (parsed.verdict == "true")) std::abort();
  return 0;
}
