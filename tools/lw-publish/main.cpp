// lw-publish: the publisher's kit. Each verb prepares one kind of file that the download host
// serves beside the packages.
//
//   lw-publish meta FILE...   writes FILE.meta (length and SHA-1 per 1 MiB block) beside each FILE
//
// Exit code 0 when every file was handled, 1 when one failed, 2 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "downloader/download_meta.h"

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

struct Verb {
  const char* name;
  const char* usage;
  int (*run)(const std::vector<std::string>& args);
};

constexpr Verb kVerbs[] = {
    {"meta", "meta FILE...    write FILE.meta beside each file", MetaVerb},
};

int Usage() {
  std::fprintf(stderr, "usage: lw-publish VERB ARGS...\n");
  for (const auto& verb : kVerbs) std::fprintf(stderr, "  lw-publish %s\n", verb.usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& verb : kVerbs) {
    if (std::strcmp(argv[1], verb.name) == 0) return verb.run(args);
  }
  return Usage();
}
