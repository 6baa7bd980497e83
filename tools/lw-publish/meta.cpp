// lw-publish meta FILE...: writes FILE.meta (length and SHA-1 per 1 MiB block) beside each FILE.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "downloader/download_meta.h"
#include "verb.h"

namespace launchweave::publish {
namespace {

int MetaVerb(const std::vector<std::string>& files) {
  if (files.empty()) {
    std::fprintf(stderr, "lw-publish meta: no file given\n");
    return 2;
  }
  int status = 0;
  for (const auto& file : files) {
    auto meta = downloader::MakeDownloadMeta(file);
    if (!meta) {
      std::fprintf(stderr, "lw-publish meta: %s: %s\n", file.c_str(), std::strerror(errno));
      status = 1;
      continue;
    }
    auto bytes = downloader::SerializeDownloadMeta(*meta);
    std::string target = file + ".meta";
    std::string temporary = target + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::fprintf(stderr, "lw-publish meta: cannot write %s\n", temporary.c_str());
        status = 1;
        continue;
      }
    }
    // Readers never see a half-written metadata file.
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
      std::fprintf(stderr, "lw-publish meta: %s: %s\n", target.c_str(), std::strerror(errno));
      status = 1;
      continue;
    }
    std::printf("%s: %lld bytes, %zu blocks\n", target.c_str(),
                static_cast<long long>(meta->length), meta->digests.size());
  }
  return status;
}

void MetaHelp() {
  std::printf(
      "Writes FILE.meta beside each FILE: the file's length and the SHA-1 of each 1 MiB block,\n"
      "which the installer's verified download checks block by block.\n");
}

const bool kRegistered =
    RegisterVerb({"meta", "meta FILE...", "write FILE.meta beside each file", MetaVerb, MetaHelp});

}  // namespace
}  // namespace launchweave::publish
