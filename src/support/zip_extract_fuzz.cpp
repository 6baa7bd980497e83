// Fuzz target (libFuzzer): any bytes as a file that may hold an archive. Locating and extracting
// must not crash, and nothing may appear outside the target folder.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/unique_fd.h"
#include "support/zip_extract.h"

namespace {

char g_root[] = "/tmp/lw_zip_fuzz_XXXXXX";

const std::filesystem::path& Root() {
  static const std::filesystem::path root = [] {
    if (mkdtemp(g_root) == nullptr) abort();
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_root, ec);
    });
    return std::filesystem::path(g_root);
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  launchweave::platform::UniqueFd fd(memfd_create("archive", MFD_CLOEXEC));
  if (!fd || write(fd.get(), data, size) != static_cast<ssize_t>(size)) return 0;
  const std::filesystem::path target = Root() / "out";
  std::filesystem::remove_all(target);
  launchweave::zip::UnzipFileToFolder(fd.get(), target.string());
  for (const auto& entry : std::filesystem::directory_iterator(Root())) {
    if (entry.path() != target) abort();  // something escaped the target folder
  }
  return 0;
}
