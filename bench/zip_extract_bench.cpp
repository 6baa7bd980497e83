// lw-zip-bench ARCHIVE FOLDER [bundle|package]: extracts ARCHIVE into FOLDER with the
// installer's extraction (every safety check on) and exits 0 on success. Timed by
// bench/zip_bench.sh against bsdtar and unzip.
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "platform/unique_fd.h"
#include "support/zip_extract.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: lw-zip-bench ARCHIVE FOLDER [bundle|package]\n");
    return 2;
  }
  const auto& limits = argc == 4 && std::strcmp(argv[3], "bundle") == 0
                           ? launchweave::zip::kBundleLimits
                           : launchweave::zip::kPackageLimits;
  launchweave::platform::UniqueFd fd(open(argv[1], O_RDONLY | O_CLOEXEC));
  if (!fd) {
    std::perror(argv[1]);
    return 1;
  }
  return launchweave::zip::UnzipFileToFolder(fd.get(), argv[2], nullptr, nullptr, limits) ? 0 : 1;
}
