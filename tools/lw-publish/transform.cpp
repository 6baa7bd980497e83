// lw-publish transform [--validate=LIST] BASE.msi CHANGED.msi OUT.mst: writes the transform that
// turns BASE into CHANGED (a language transform: the product built with another language's
// texts), for the installer to apply with TRANSFORMS=OUT.mst.
#include <cstdio>
#include <string>
#include <vector>

#include "generate_transform.h"
#include "msi/transform.h"
#include "verb.h"

namespace launchweave::publish {
namespace {

// Splits LIST on commas and ORs one flag set per item into *flags, starting from zero, so each
// --validate replaces the checks instead of adding to them. Empty items and "none" add nothing:
// "product,,language" gives kValidateProduct|kValidateLanguage, and "none" or an empty LIST gives
// 0. "version" sets two flags. The first unknown item stops the parse and is copied to *bad.
bool ParseValidation(const std::string& list, uint32_t* flags, std::string* bad) {
  *flags = 0;
  size_t start = 0;
  // The test is <= so the text after the last comma is still read. For "a," the items are "a" and
  // "", and start then becomes size()+1, which ends the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(start, comma - start);
    start = comma + 1;
    if (item == "product") {
      *flags |= msi::kValidateProduct;
    } else if (item == "upgradecode") {
      *flags |= msi::kValidateUpgradeCode;
    } else if (item == "language") {
      *flags |= msi::kValidateLanguage;
    } else if (item == "platform") {
      *flags |= msi::kValidatePlatform;
    } else if (item == "version") {
      *flags |= msi::kValidateUpdateVersion | msi::kValidateNewEqualBase;
    } else if (item != "none" && !item.empty()) {
      *bad = item;
      return false;
    }
  }
  return true;
}

// Options start from TransformOptions' defaults; only --validate changes them, and a later
// --validate overrides an earlier one. The other arguments are taken in order as BASE, CHANGED and
// OUT.
int TransformVerb(const std::vector<std::string>& args) {
  TransformOptions options;
  std::vector<std::string> files;
  for (const auto& arg : args) {
    if (arg.rfind("--validate=", 0) == 0) {
      std::string bad;
      // 11 is the length of "--validate=", so only the list is passed on.
      if (!ParseValidation(arg.substr(11), &options.validation, &bad)) {
        std::fprintf(stderr, "lw-publish transform: unknown check '%s'\n", bad.c_str());
        return 2;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "lw-publish transform: unknown option '%s'\n", arg.c_str());
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  // Status 2 means a usage error and status 1 means GenerateTransform failed, matching the codes
  // listed in TransformHelp.
  if (files.size() != 3) {
    std::fprintf(stderr,
                 "Usage: lw-publish transform [--validate=LIST] BASE.msi CHANGED.msi OUT.mst\n");
    return 2;
  }
  TransformCounts counts;
  std::string error;
  if (!GenerateTransform(files[0], files[1], files[2], options, &counts, &error)) {
    std::fprintf(stderr, "lw-publish transform: %s\n", error.c_str());
    return 1;
  }
  // The counts are filled by GenerateTransform and are printed only after it succeeds.
  std::printf("%s: %d tables, %d rows added, %d deleted, %d changed\n", files[2].c_str(),
              counts.tables, counts.inserted, counts.deleted, counts.updated);
  return 0;
}

void TransformHelp() {
  std::printf(
      "Writes OUT.mst, the transform that turns BASE.msi into CHANGED.msi: every row CHANGED\n"
      "adds, deletes or changes, and the tables it adds or drops. Build CHANGED from the same\n"
      "sources as BASE with another language's texts to make a language transform; the\n"
      "installer applies it with TRANSFORMS=OUT.mst.\n"
      "\n"
      "Options:\n"
      "  --validate=LIST  what a package must share with BASE for the transform to apply, a\n"
      "                   comma-separated list of: product (the ProductCode), upgradecode,\n"
      "                   language, platform, version (the same version), none.\n"
      "                   Default: product,upgradecode. A package that does not match refuses\n"
      "                   the transform (Windows Installer error 1624).\n"
      "\n"
      "OUT.mst is written under a temporary name and renamed when complete.\n"
      "Exit status: 0 written, 1 a package cannot be read or OUT cannot be written, 2 usage.\n");
}

// Initializing this namespace-scope constant calls RegisterVerb during static initialization,
// which adds the verb before main runs without any other file naming it.
const bool kRegistered = RegisterVerb(
    {"transform", "transform [--validate=LIST] BASE.msi CHANGED.msi OUT.mst",
     "write the transform from one package to a changed copy", TransformVerb, TransformHelp});

}  // namespace
}  // namespace launchweave::publish
