// lw-publish release: from the built packages and a manifest template, the tree a download
// host serves: each file at its URL's path with its .meta beside it, and the manifest with the
// build number and the true sizes filled in.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "downloader/download_meta.h"
#include "downloader/signature_document.h"
#include "manifest_text.h"
#include "platform/file_read.h"
#include "publish_files.h"
#include "publish_options.h"
#include "release_signing.h"
#include "verb.h"

namespace launchweave::publish {
namespace {

// The bytes of FILE.meta; false when the file cannot be read.
bool MakeMetaBytes(const std::string& file, std::string* bytes) {
  // ReleaseVerb passes the copy it has just written, so the meta describes the bytes that are
  // actually served.
  auto meta = downloader::MakeDownloadMeta(file);
  if (!meta) return false;
  auto serialized = downloader::SerializeDownloadMeta(*meta);
  bytes->assign(reinterpret_cast<const char*>(serialized.data()), serialized.size());
  return true;
}

constexpr char kReleaseHelp[] =
    "Makes the tree a download host serves under OUTPUT (created when missing; earlier\n"
    "releases in it stay):\n"
    "  - every file the manifest TEMPLATE lists, copied from PACKAGES to the path of its URL\n"
    "    (percent-escapes decoded), with FILE.meta beside it;\n"
    "  - the manifest, with the build number in place of every \"$BUILDNUMBER$\" and each\n"
    "    file's size set to the size of its package; the rest of the template is kept as it is.\n"
    "PACKAGES holds each file under the manifest's \"name\" of it, with \"\\\" read as \"/\" and\n"
    "the build number filled in (Quillmap/24_1_162/64Bit/Quillmap 24.msi).\n"
    "\n"
    "Nothing is written unless every package is there and the template is JavaScript that\n"
    "defines Components (node runs it); each file appears complete or not at all, and the\n"
    "manifest is written last.\n"
    "\n"
    "Options:\n"
    "  --build-number N    the build number, numbers joined by \"_\" (24_1_162); required\n"
    "  --base-url URL      serve the files from URL (scheme, host and port) instead of the\n"
    "                      template's host; the paths stay\n"
    "  --manifest-url URL  where the manifest is served; its path places it in OUTPUT\n"
    "                      (default: the template's file name at the top of OUTPUT)\n"
    "  --signing-key KEY   sign the release with the Ed25519 private key in KEY (made by\n"
    "                      'lw-publish keygen'): beside each FILE.meta a FILE.meta.sig, and\n"
    "                      beside the manifest a MANIFEST.sig (formats: README, publisher's\n"
    "                      kit); needs --manifest-url\n"
    "  --node PROGRAM      the node program that checks the manifest (default: node)\n"
    "  --help              show this help\n"
    "\n"
    "Exit status: 0 when the release was made, 1 when an input is wrong or a file cannot be\n"
    "read or written, 2 for a usage error.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "lw-publish release: %s\n", message.c_str());
  return kExitFailed;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "lw-publish release: %s\nTry 'lw-publish release --help'.\n",
               message.c_str());
  return kExitUsage;
}

// "https://host:port/path?query" -> origin "https://host:port" and the rest.
bool SplitUrl(const std::string& url, std::string* origin, std::string* rest) {
  static const std::regex kUrl(R"(^([A-Za-z][A-Za-z0-9+.-]*://[^/?#]+)(.*)$)");
  std::smatch m;
  if (!std::regex_match(url, m, kUrl)) return false;
  *origin = m[1];
  *rest = m[2];
  return true;
}

// A result of -1 marks a non-hex character, which makes TreePath keep the "%" as a literal.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a URL as a path below the tree: percent-escapes decoded; nullopt for a path that
// would leave the tree or name a folder.
std::optional<std::string> TreePath(const std::string& url) {
  std::string origin;
  std::string rest;
  if (!SplitUrl(url, &origin, &rest)) return std::nullopt;
  // The query and fragment are cut off before decoding, so an escaped "%3F" still becomes a
  // literal "?" inside the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string decoded;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 &&
        HexValue(rest[i + 2]) >= 0) {
      // "%2F" decodes to "/" and then splits segments like a real slash.
      decoded.push_back(static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2])));
      i += 2;
    } else {
      decoded.push_back(rest[i]);
    }
  }
  std::string path;
  size_t start = 0;
  // The test is "<=" so that the empty segment after a final slash is also visited.
  while (start <= decoded.size()) {
    size_t slash = decoded.find('/', start);
    std::string part =
        decoded.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // ".." is refused in any segment, decoded "%2E%2E" included, so the target cannot climb out of
    // OUTPUT. A NUL byte is refused because it would cut the path short in later C calls.
    if (part == ".." || part.find('\0') != std::string::npos) return std::nullopt;
    // Empty and "." segments are dropped, so "/a//./b" becomes "a/b".
    if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // An empty result (origin alone, or only slashes) and a trailing slash both name no file.
  // path.empty() is tested first, so back() is never taken on an empty decoded string.
  if (path.empty() || decoded.back() == '/') return std::nullopt;
  return path;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // Each search resumes after the inserted text, so a replacement that contains from is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One file of the release: where it comes from and where it goes.
struct Planned {
  // PACKAGES joined with the manifest's name, with "\" turned into "/".
  std::string source;    // below PACKAGES
  // The TreePath of the URL, after any --base-url rebase.
  std::string target;    // below OUTPUT
  // SignedPathOfUrl of that URL; the .meta signature names this path plus ".meta".
  std::string url_path;  // what its signature names
  // Taken from stat while planning; it is only printed after the copy.
  long long size = 0;
};

}  // namespace

// Works in three phases: check options and inputs, plan every file and compute the manifest edits
// without writing, then write. In the write phase each package, its .meta and its signature are
// written in turn, and the manifest comes last. Any failure returns before the next write. Files
// from earlier in the same run may then remain, but the manifest is only written after all of
// them.
int ReleaseVerb(const std::vector<std::string>& args) {
  ParsedOptions options;
  std::string error;
  if (!ParseOptions(args,
                    {{"build-number", true},
                     {"base-url", true},
                     {"manifest-url", true},
                     {"node", true},
                     {"signing-key", true},
                     {"help", false}},
                    &options, &error)) {
    return Usage(error);
  }
  if (options.Has("help")) {
    std::printf("Usage: lw-publish release [OPTION]... PACKAGES TEMPLATE OUTPUT\n\n%s",
                kReleaseHelp);
    return kExitOk;
  }
  if (options.operands.size() != 3) return Usage("expected PACKAGES, TEMPLATE and OUTPUT");
  const std::string packages = options.operands[0];
  const std::string template_path = options.operands[1];
  const std::string output = options.operands[2];
  // This is empty when the option is absent, and the regex below then rejects it; that check is
  // what makes the option required.
  const std::string build = options.Last("build-number");
  const std::string node = options.Last("node", "node");
  if (!std::regex_match(build, std::regex(R"(^[0-9]+(_[0-9]+)*$)"))) {
    return Usage("--build-number must be numbers joined by \"_\", like 24_1_162");
  }
  std::string base_origin;
  if (options.Has("base-url")) {
    std::string rest;
    // The base URL may end in one "/" but may carry no path, because every file keeps the path
    // from the template.
    if (!SplitUrl(options.Last("base-url"), &base_origin, &rest) ||
        (!rest.empty() && rest != "/")) {
      return Usage("--base-url must be a scheme and host, like https://127.0.0.1:8443");
    }
  }
  // Without --manifest-url, the manifest sits at the top of OUTPUT under the template's file name.
  std::string manifest_target = std::filesystem::path(template_path).filename().string();
  if (options.Has("manifest-url")) {
    auto path = TreePath(options.Last("manifest-url"));
    if (!path) return Usage("--manifest-url must be a URL with a file path");
    manifest_target = *path;
  }
  // A signature names the path its file is served at; the manifest's comes from its URL.
  if (options.Has("signing-key") && !options.Has("manifest-url")) {
    return Usage("--signing-key needs --manifest-url (the signature names the served path)");
  }
  if (!std::filesystem::is_directory(packages)) return Fail(packages + ": not a folder");
  std::string signing_key;
  // The key is read and checked before the template, so a bad key fails before node is run.
  if (options.Has("signing-key") &&
      !ReadSigningKey(options.Last("signing-key"), &signing_key, &error)) {
    return Fail(error);
  }

  std::string text;
  if (!platform::ReadWholeFile(template_path, &text)) {
    return Fail(template_path + ": cannot be read");
  }
  // The raw template is run once before substitution, so a template that node rejects fails early
  // with node's reason.
  if (!EvaluateManifest(text, template_path, node, &error)) {
    return Fail(template_path + " is not a usable manifest: " + error);
  }

  // Substitution happens before FindManifestFiles, so the offsets it returns index the substituted
  // text that the edits below then change.
  text = ReplaceAll(text, kBuildNumberPlaceholder, build);
  auto files = FindManifestFiles(text, &error);
  if (!files) return Fail(template_path + ": " + error);
  if (files->empty()) return Fail(template_path + ": the manifest lists no files");

  // Plan every file and check every package before anything is written.
  std::vector<Planned> planned;
  // Maps each tree path to its index in planned, to catch two entries served at one path.
  std::map<std::string, size_t> by_target;
  // Missing packages are collected rather than failing at the first, so one run reports them all.
  std::vector<std::string> missing;
  // Replaces text[begin, end) with the given text; begin equal to end means an insertion.
  struct Edit {
    size_t begin;
    size_t end;
    std::string with;
  };
  std::vector<Edit> changes;
  for (const ManifestFile& file : *files) {
    std::string url = file.url;
    if (!base_origin.empty()) {
      std::string origin;
      std::string rest;
      if (!SplitUrl(url, &origin, &rest)) return Fail("not a URL: " + url);
      url = base_origin + rest;
      // The URL literal in the manifest text is rewritten too, so the served manifest points at
      // the new origin.
      changes.push_back({file.url_begin, file.url_end, JsStringLiteral(url)});
    }
    auto target = TreePath(url);
    if (!target) return Fail("the URL " + url + " names no file inside the tree");
    const std::string source = packages + "/" + ReplaceAll(file.name, "\\", "/");
    struct stat info {};
    // stat follows links, so a link to a regular file counts. A folder or a dangling link is
    // reported as missing.
    if (stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      missing.push_back(source);
      continue;
    }
    const long long size = static_cast<long long>(info.st_size);
    // An existing size value is overwritten. Without one, ", size: N" is inserted right after the
    // URL literal.
    if (file.has_size) {
      changes.push_back({file.size_begin, file.size_end, std::to_string(size)});
    } else {
      changes.push_back({file.url_end, file.url_end, ", size: " + std::to_string(size)});
    }
    // A repeated entry with the same source is planned once, though its manifest edits are still
    // recorded. The same target with a different source is an error.
    auto [it, inserted] = by_target.emplace(*target, planned.size());
    if (inserted) {
      planned.push_back({source, *target, downloader::SignedPathOfUrl(url), size});
    } else if (planned[it->second].source != source) {
      return Fail("two different packages would be served as " + *target);
    }
  }
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += "\n  " + m;
    return Fail("packages missing from " + packages + ":" + list);
  }
  // The manifest's own path must not be the path of any package.
  if (by_target.count(manifest_target) != 0) {
    return Fail("the manifest would overwrite the package served as " + manifest_target);
  }
  // Edits are applied from the highest offset down, so every edit still to come keeps valid
  // offsets. An insertion at url_end therefore lands before the URL that ends there is replaced.
  std::sort(changes.begin(), changes.end(),
            [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
  for (const Edit& e : changes) text.replace(e.begin, e.end - e.begin, e.with);

  // The manifest as served must still be JavaScript that lists the same files, sized.
  auto served = EvaluateManifest(text, manifest_target, node, &error);
  if (!served)
    return Fail("the filled-in manifest is not usable (a fault of lw-publish): " + error);
  if (served->size() != files->size()) {
    return Fail(template_path + ": its file entries could not all be found in the text");
  }
  // Tested on the final text, so text inserted by the edits is covered as well.
  if (text.find(kBuildNumberPlaceholder) != std::string::npos) {
    return Fail("a build number placeholder is left in the manifest");
  }

  for (const Planned& p : planned) {
    const std::string target = output + "/" + p.target;
    std::string meta;
    // Targets can be nested (Quillmap/24_1_162/64Bit/...), so the parent folders are made first.
    if (!MakeFolders(std::filesystem::path(target).parent_path().string(), &error) ||
        !CopyFileAtomically(p.source, target, &error)) {
      return Fail(error);
    }
    // The .meta is computed from the copy in OUTPUT, not from the file in PACKAGES.
    if (!MakeMetaBytes(target, &meta) ||
        !WriteFileAtomically(target + ".meta", meta, 0644, &error)) {
      // MakeMetaBytes gives no reason, so a generic message is used when error holds none.
      return Fail(error.empty() ? "cannot make " + target + ".meta" : error);
    }
    // The signature last: a reader that finds it finds what it signs.
    if (!signing_key.empty() &&
        !WriteSignatureDocument(target + ".meta", p.url_path + ".meta", target, signing_key,
                                target + downloader::kMetaSignatureSuffix, &error)) {
      return Fail(error);
    }
    std::printf("%s: %lld bytes\n", target.c_str(), p.size);
  }
  // Written only after every package, .meta and signature, so a reader never sees a manifest whose
  // files are not yet served.
  const std::string manifest = output + "/" + manifest_target;
  if (!MakeFolders(std::filesystem::path(manifest).parent_path().string(), &error) ||
      !WriteFileAtomically(manifest, text, 0644, &error)) {
    return Fail(error);
  }
  if (!signing_key.empty() &&
      !WriteSignatureDocument(manifest, downloader::SignedPathOfUrl(options.Last("manifest-url")),
                              std::nullopt, signing_key, manifest + downloader::kSignatureSuffix,
                              &error)) {
    return Fail(error);
  }
  std::printf("%s: manifest of build %s, %zu files%s\n", manifest.c_str(), build.c_str(),
              files->size(), signing_key.empty() ? "" : ", signed");
  return kExitOk;
}

namespace {
// Adds the verb to the registry while this file's statics are initialised.
const bool kRegistered =
    RegisterVerb({"release", "release [OPTION]... PACKAGES TEMPLATE OUTPUT",
                  "make the tree a download host serves from packages and a manifest template",
                  ReleaseVerb, [] { std::fputs(kReleaseHelp, stdout); }});
}  // namespace

}  // namespace launchweave::publish
