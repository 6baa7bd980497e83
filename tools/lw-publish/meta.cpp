// lw-publish meta FILE...: writes FILE.meta (length and SHA-1 per 1 MiB block) beside each FILE,
// and with a signing key FILE.meta.sig beside it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "downloader/download_meta.h"
#include "downloader/signature_document.h"
#include "publish_options.h"
#include "release_signing.h"
#include "verb.h"

namespace launchweave::publish {
namespace {

// Handles each FILE in turn. A failure sets status to 1 and moves on to the next file, so one bad
// file does not stop the others. The exit status is 0 only when every file got its .meta, and its
// signature when one was asked for.
int MetaVerb(const std::vector<std::string>& args) {
  ParsedOptions options;
  std::string error;
  if (!ParseOptions(args, {{"signing-key", true}, {"url", true}}, &options, &error)) {
    std::fprintf(stderr, "lw-publish meta: %s\n", error.c_str());
    return kExitUsage;
  }
  const std::vector<std::string>& files = options.operands;
  if (files.empty()) {
    std::fprintf(stderr, "lw-publish meta: no file given\n");
    return 2;
  }
  std::string signing_key;
  // One --url can name only one served file, so signing needs both options and exactly one FILE.
  if (options.Has("signing-key") != options.Has("url") ||
      (options.Has("signing-key") && files.size() != 1)) {
    std::fprintf(stderr, "lw-publish meta: --signing-key and --url go together, with one FILE\n");
    return kExitUsage;
  }
  const std::string url_path = downloader::SignedPathOfUrl(options.Last("url"));
  // The url's path is checked only when --url was given.
  if (options.Has("url") && url_path.empty()) {
    std::fprintf(stderr, "lw-publish meta: --url must be a URL with a file path\n");
    return kExitUsage;
  }
  // The key is read once, before any file is written, so a bad key fails before anything is
  // written.
  if (options.Has("signing-key") &&
      !ReadSigningKey(options.Last("signing-key"), &signing_key, &error)) {
    std::fprintf(stderr, "lw-publish meta: %s\n", error.c_str());
    return kExitFailed;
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
    // The temporary name is fixed, so a leftover .tmp from an earlier run is truncated and reused.
    std::string temporary = target + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      // The stream state is checked right after writing, inside the block that then closes the
      // stream.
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
    // The signature is made only after FILE.meta is in place, so a signing failure leaves a valid
    // unsigned .meta behind.
    if (!signing_key.empty() &&
        !WriteSignatureDocument(target, url_path + ".meta", file, signing_key,
                                file + downloader::kMetaSignatureSuffix, &error)) {
      std::fprintf(stderr, "lw-publish meta: %s\n", error.c_str());
      status = 1;
      continue;
    }
    // Printed only for files whose every step succeeded.
    std::printf("%s: %lld bytes, %zu blocks\n", target.c_str(),
                static_cast<long long>(meta->length), meta->digests.size());
  }
  return status;
}

void MetaHelp() {
  std::printf(
      "Writes FILE.meta beside each FILE: the file's length and the SHA-1 of each 1 MiB block,\n"
      "which the installer's verified download checks block by block.\n"
      "\n"
      "Options:\n"
      "  --signing-key KEY  also write FILE.meta.sig, signed with the Ed25519 private key in\n"
      "                     KEY (see 'lw-publish keygen'); needs --url and one FILE\n"
      "  --url URL          where FILE is served (its path is what the signature names)\n");
}

// Registration at static initialization is how main finds this verb.
const bool kRegistered = RegisterVerb({"meta", "meta [--signing-key KEY --url URL] FILE...",
                                       "write FILE.meta beside each file", MetaVerb, MetaHelp});

}  // namespace
}  // namespace launchweave::publish
