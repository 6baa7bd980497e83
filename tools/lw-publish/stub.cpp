// lw-publish stub: a copy of the built installer whose page bundle carries the publisher's
// build parameters and settings. The program is not rebuilt: its appended bundle is replaced
// by a configured one (the installer reads the archive at its end), and the result is checked
// with the installer's own bundle reader before it is put in place.
#include <fcntl.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "htmlui/ui_bundle.h"
#include "operations/certificate_table.h"
#include "platform/ed25519.h"
#include "platform/file_read.h"
#include "platform/unique_fd.h"
#include "publish_files.h"
#include "publish_options.h"
#include "support/zip_extract.h"
#include "support/zip_locator.h"
#include "verb.h"

namespace launchweave::publish {
namespace {

namespace fs = std::filesystem;
using htmlui::kPublisherKeyPath;

// StampBlock writes this line before every stamp. Finding it in installparams.js marks the bundle
// as already stamped.
constexpr char kStampMark[] = "// Set by lw-publish stub.";

constexpr char kStubHelp[] =
    "Writes OUTPUT: a copy of INSTALLER (the built QuillmapInstall) whose page bundle carries\n"
    "the build parameters and settings given below. The program itself is not rebuilt; the\n"
    "bundle's other files stay as built. OUTPUT is checked with the installer's own bundle\n"
    "reader before it replaces any file of that name.\n"
    "\n"
    "INSTALLER must be the installer as built: one already stamped (or signed) is refused.\n"
    "\n"
    "Build parameters (installParams):\n"
    "  --download-url URL     DOWNLOAD_URL, the manifest the pages refresh at start; its file\n"
    "                         name must be a manifest of the bundle (installerlist.js)\n"
    "  --update-stub-url URL  UPDATE_STUB_URL, the newer installer (\"\" never self-updates)\n"
    "  --typ-url URL          TYP_URL, the thank-you page\n"
    "  --channel NAME         CHNL\n"
    "  --param NAME=TEXT      any other build parameter, as text (VERSION=24.1.0.162)\n"
    "  --param-json NAME=JSON any build parameter, as a JSON value (ESTIMATED_TIME=30)\n"
    "Settings (config.js):\n"
    "  --self-update          Config_SupportSelfUpdate = true\n"
    "  --no-self-update       Config_SupportSelfUpdate = false\n"
    "  --config NAME=JSON     any setting of config.js (Config_Essential=false)\n"
    "Files:\n"
    "  --manifest FILE        the bundle's copy of the manifest (a release's served one)\n"
    "  --file PATH=FILE       put FILE into the bundle as PATH (common/img/billboards/...)\n"
    "Signed releases:\n"
    "  --public-key PUB       the publisher's Ed25519 public key (made by 'lw-publish keygen'),\n"
    "                         put into the bundle as config/publisher_key.pem: the installer\n"
    "                         then refuses a manifest, .meta, package or new installer whose\n"
    "                         signature (a release made with --signing-key) does not hold\n"
    "Signature block:\n"
    "  --embedded-text TEXT   append a certificate table carrying TEXT, which the pages read\n"
    "                         with getEmbeddedDataFromCurrentExe\n"
    "  --certificate FILE     the certificate bytes of that table (default: none)\n"
    "\n"
    "  --help                 show this help\n"
    "\n"
    "Exit status: 0 when OUTPUT was written, 1 when an input is wrong or a file cannot be read\n"
    "or written (OUTPUT is then left as it was), 2 for a usage error.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "lw-publish stub: %s\n", message.c_str());
  return kExitFailed;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "lw-publish stub: %s\nTry 'lw-publish stub --help'.\n", message.c_str());
  return kExitUsage;
}

// Splits at the first "=", so "A=b=c" gives name "A" and value "b=c". The name must be a
// JavaScript identifier because StampBlock writes config names as bare "var NAME". "=x" fails
// because its name is empty.
bool SplitAssignment(const std::string& text, std::string* name, std::string* value) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  *name = text.substr(0, equals);
  *value = text.substr(equals + 1);
  return std::regex_match(*name, std::regex("^[A-Za-z_$][A-Za-z0-9_$]*$"));
}

// Needs http or https, a host, and no whitespace anywhere in the text.
bool IsWebUrl(const std::string& url) {
  return std::regex_match(url, std::regex(R"(^https?://[^/?#\s]+(/[^\s]*)?$)"));
}

// A scratch folder removed with everything in it when the verb ends.
class ScratchFolder {
 public:
  // mkdtemp replaces the X's in place. On failure path_ stays empty, and StubVerb tests for that.
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "lw-publish-stub-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    // Passing ec means removal errors are ignored instead of thrown from the destructor.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Zips folder (names relative to it, "/" separators, sorted, a fixed time) into archive.
bool ZipFolder(const std::string& folder, const std::string& archive, std::string* error) {
  // Names are collected and sorted before writing, so the same folder always gives the same entry
  // order whatever order the directory iteration yields.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      names.push_back(fs::relative(entry.path(), folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    *error = "cannot create " + archive;
    return false;
  }
  bool ok = true;
  for (const auto& name : names) {
    std::string data;
    zip_fileinfo info{};
    // Every entry gets the same fixed timestamp, so the same content zips to the same bytes.
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_year = 2000;
    // Each entry is deflated at level 9. The first entry that fails stops the loop and names
    // itself in error.
    ok = platform::ReadWholeFile(folder + "/" + name, &data) &&
         zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                               Z_DEFLATED, 9, 0) == ZIP_OK &&
         zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK &&
         zipCloseFileInZip(zip) == ZIP_OK;
    if (!ok) {
      *error = "cannot add " + name + " to the bundle";
      break;
    }
  }
  // zipClose runs even after a failed entry, so the handle is released. Its own failure only sets
  // the message when nothing failed before it.
  if (zipClose(zip, nullptr) != ZIP_OK && ok) {
    *error = "cannot finish " + archive;
    ok = false;
  }
  return ok;
}

// Extracts the bundle of the program file at path into folder, as the installer does at start.
bool ExtractBundle(const std::string& path, const std::string& folder,
                   std::optional<zip::ArchiveLocation>* location, std::string* why) {
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    *why = "cannot be read";
    return false;
  }
  *location = zip::LocateArchive(fd.get(), why);
  if (!*location) return false;
  if (!zip::UnzipFileToFolder(fd.get(), folder, nullptr, nullptr, zip::kBundleLimits)) {
    *why = "its page bundle cannot be extracted";
    return false;
  }
  return true;
}

// Returns an empty string when the file cannot be read. Callers only compare or search the text,
// so a missing file acts as an empty one.
std::string Read(const std::string& path) {
  std::string text;
  platform::ReadWholeFile(path, &text);
  return text;
}

// The assignments a stamp adds to a configuration script.
struct Settings {
  // Values are already JavaScript text, produced by JSON dumps or "true"/"false", and are written
  // verbatim.
  std::vector<std::pair<std::string, std::string>> params;  // name, JavaScript value
  std::vector<std::pair<std::string, std::string>> config;
};

// In params mode each pair becomes installParams["NAME"] = VALUE; with the name JSON-quoted;
// otherwise it becomes var NAME = VALUE;. For example, ("CHNL", "\"beta\"") gives
// installParams["CHNL"] = "beta";.
std::string StampBlock(const std::vector<std::pair<std::string, std::string>>& values,
                       bool params) {
  std::string block = std::string("\n") + kStampMark + "\n";
  for (const auto& [name, value] : values) {
    block += params ? "installParams[" + nlohmann::json(name).dump() + "] = " + value + ";\n"
                    : "var " + name + " = " + value + ";\n";
  }
  return block;
}

}  // namespace

int StubVerb(const std::vector<std::string>& args) {
  ParsedOptions options;
  std::string error;
  if (!ParseOptions(args,
                    {{"download-url", true},
                     {"update-stub-url", true},
                     {"typ-url", true},
                     {"channel", true},
                     {"param", true},
                     {"param-json", true},
                     {"self-update", false},
                     {"no-self-update", false},
                     {"config", true},
                     {"manifest", true},
                     {"file", true},
                     {"public-key", true},
                     {"embedded-text", true},
                     {"certificate", true},
                     {"help", false}},
                    &options, &error)) {
    return Usage(error);
  }
  if (options.Has("help")) {
    std::printf("Usage: lw-publish stub [OPTION]... INSTALLER OUTPUT\n\n%s", kStubHelp);
    return kExitOk;
  }
  if (options.operands.size() != 2) return Usage("expected INSTALLER and OUTPUT");
  const std::string installer = options.operands[0];
  const std::string output = options.operands[1];

  // Settings and files, checked as far as they can be before the installer is looked at.
  Settings settings;
  std::map<std::string, std::string> files;  // bundle path -> local file
  std::string manifest_file;
  // Options are taken in command-line order, and a repeated one is emitted each time. The later
  // assignment then wins when the script runs.
  for (const auto& [name, value] : options.options) {
    std::string key;
    std::string text;
    if (name == "download-url" || name == "typ-url") {
      if (!IsWebUrl(value)) return Usage("--" + name + " must be an http or https URL");
      // JSON encoding turns quotes and backslashes in the URL into a valid JavaScript string
      // literal.
      settings.params.emplace_back(name == "download-url" ? "DOWNLOAD_URL" : "TYP_URL",
                                   nlohmann::json(value).dump());
    } else if (name == "update-stub-url") {
      if (!value.empty() && !IsWebUrl(value)) {
        return Usage("--update-stub-url must be an http or https URL, or empty");
      }
      settings.params.emplace_back("UPDATE_STUB_URL", nlohmann::json(value).dump());
    } else if (name == "channel") {
      settings.params.emplace_back("CHNL", nlohmann::json(value).dump());
    } else if (name == "param" || name == "param-json" || name == "config") {
      if (!SplitAssignment(value, &key, &text)) return Usage("--" + name + " wants NAME=VALUE");
      // --param keeps the text as a string literal. --param-json and --config parse it as JSON and
      // write it re-serialised, so "ESTIMATED_TIME=30" yields 30, not "30".
      std::string literal = nlohmann::json(text).dump();
      if (name != "param") {
        // With exceptions disabled, bad JSON gives a discarded value instead of throwing.
        auto json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_discarded()) return Usage("--" + name + " " + key + ": not a JSON value");
        literal = json.dump();
      }
      (name == "config" ? settings.config : settings.params).emplace_back(key, literal);
    } else if (name == "self-update" || name == "no-self-update") {
      // These append like any other setting, so whichever of the two comes last wins.
      settings.config.emplace_back("Config_SupportSelfUpdate",
                                   name == "self-update" ? "true" : "false");
    } else if (name == "manifest") {
      manifest_file = value;
    } else if (name == "file") {
      // FILE is everything after the first "=", so it may itself contain "=".
      if (value.find('=') == std::string::npos) return Usage("--file wants PATH=FILE");
      key = value.substr(0, value.find('='));
      auto safe = zip::SafeRelativePath(key);
      if (!safe || safe->empty()) return Usage("--file " + key + ": not a path inside the bundle");
      // A later --file that yields the same bundle path replaces the earlier one.
      files[*safe] = value.substr(value.find('=') + 1);
    }
  }
  if (options.Has("public-key")) {
    std::string key;
    if (!platform::ReadWholeFile(options.Last("public-key"), &key)) {
      return Fail(options.Last("public-key") + ": cannot be read");
    }
    if (!platform::IsEd25519PublicKey(key)) {
      return Fail(options.Last("public-key") +
                  ": not an Ed25519 public key (the PUBLIC file of 'lw-publish keygen')");
    }
    // Added after the options loop, so it overrides a --file aimed at the same path.
    files[kPublisherKeyPath] = options.Last("public-key");
  }
  if (options.Has("certificate") && !options.Has("embedded-text")) {
    return Usage("--certificate needs --embedded-text");
  }

  // The installer as built: an ELF program with a page bundle appended, not stamped yet.
  std::string program;
  if (!platform::ReadWholeFile(installer, &program)) return Fail(installer + ": cannot be read");
  // The first four bytes must be the ELF magic. The literal is split so that the hex escape does
  // not absorb the following "E".
  if (program.compare(0, 4,
                      "\x7f"
                      "ELF") != 0) {
    return Fail(installer + ": not an installer (not a Linux program)");
  }
  // A certificate table is only added by a stamp with --embedded-text or by signing, so its
  // presence means this is not the installer as built.
  if (operations::ReadElfCertificateTable(installer)) {
    return Fail(installer + ": already stamped (it carries a certificate table)");
  }
  // Made only after the cheaper checks. It is removed with all its contents on every return path
  // that follows.
  ScratchFolder scratch;
  if (scratch.path().empty()) return Fail("cannot create a scratch folder");
  const std::string bundle = scratch.path() + "/bundle";
  std::optional<zip::ArchiveLocation> location;
  std::string why;
  if (!ExtractBundle(installer, bundle, &location, &why)) {
    return Fail(installer + ": not an installer (" + why + ")");
  }
  const std::string params_path = bundle + "/config/installparams.js";
  const std::string config_path = bundle + "/config/config.js";
  for (const char* needed : {"Load.html", "config/installparams.js", "config/config.js"}) {
    if (!fs::is_regular_file(bundle + "/" + needed)) {
      return Fail(installer + ": not an installer (its bundle has no " + needed + ")");
    }
  }
  std::string params_text = Read(params_path);
  std::string config_text = Read(config_path);
  // Only installparams.js is searched, because every stamp writes the mark there.
  if (params_text.find(kStampMark) != std::string::npos) {
    return Fail(installer + ": already stamped; stamp the installer as built");
  }

  // Names must be ones the bundle has: a misspelt one would change nothing without a word.
  for (const auto& [name, value] : settings.params) {
    // A parameter is known when its name appears as an object key. It must be preceded by the
    // start of the text, "{", "," or whitespace, and followed by optional spaces and ":".
    if (!std::regex_search(params_text, std::regex("(^|[{,\\s])" + name + "\\s*:"))) {
      return Fail("unknown build parameter " + name + " (not in config/installparams.js)");
    }
  }
  for (const auto& [name, value] : settings.config) {
    // A setting is known when config.js declares it as a whole word after "var".
    if (!std::regex_search(config_text, std::regex("\\bvar\\s+" + name + "\\b"))) {
      return Fail("unknown setting " + name + " (not in config/config.js)");
    }
  }

  // The manifest the pages load is the one named by DOWNLOAD_URL's last segment.
  std::string download_url;
  // The last DOWNLOAD_URL given wins, which matches what the stamped script ends up assigning.
  for (const auto& [name, value] : settings.params) {
    if (name == "DOWNLOAD_URL") download_url = nlohmann::json::parse(value).get<std::string>();
  }
  // Without --download-url, the bundle's own double-quoted DOWNLOAD_URL value is used.
  if (download_url.empty()) {
    std::smatch m;
    if (std::regex_search(params_text, m, std::regex(R"re(DOWNLOAD_URL\s*:\s*"([^"]*)")re"))) {
      download_url = m[1];
    }
  }
  const std::string manifest_name =
      "config/" + download_url.substr(download_url.find_last_of('/') + 1);
  // --manifest replaces that entry, and it also satisfies the check below when the bundle lacks
  // the file.
  if (!manifest_file.empty()) files[manifest_name] = manifest_file;
  if (!fs::is_regular_file(bundle + "/" + manifest_name) && files.count(manifest_name) == 0) {
    return Fail("DOWNLOAD_URL " + download_url + " names " + manifest_name +
                ", which the bundle does not have: the pages would never load the refreshed "
                "manifest");
  }
  for (const auto& [path, local] : files) {
    std::string data;
    if (!platform::ReadWholeFile(local, &data)) return Fail(local + ": cannot be read");
    // Each local file is read whole and written into the extracted bundle, creating any folders
    // its path needs.
    if (!MakeFolders(fs::path(bundle + "/" + path).parent_path().string(), &error) ||
        !WriteFileAtomically(bundle + "/" + path, data, 0644, &error)) {
      return Fail(error);
    }
  }
  // The stamp mark is written even without settings, so a stamped copy is always known.
  params_text += StampBlock(settings.params, true);
  // installparams.js is always rewritten; config.js only when there are settings.
  if (!WriteFileAtomically(params_path, params_text, 0644, &error)) return Fail(error);
  if (!settings.config.empty()) {
    config_text += StampBlock(settings.config, false);
    if (!WriteFileAtomically(config_path, config_text, 0644, &error)) return Fail(error);
  }

  const std::string archive = scratch.path() + "/bundle.zip";
  std::string zipped;
  if (!ZipFolder(bundle, archive, &error)) return Fail(error);
  if (!platform::ReadWholeFile(archive, &zipped)) return Fail("cannot read " + archive);

  const std::string temporary = TemporaryName(output);
  // Keeps the program bytes before the old archive and appends the new one, so the old bundle and
  // anything after it are dropped.
  std::string stamped = program.substr(0, location->base) + zipped;
  // Mode 0755 because the result is a program.
  if (!WriteTemporary(temporary, stamped, 0755, &error)) return Fail(error);
  if (options.Has("embedded-text")) {
    std::string certificate;
    if (options.Has("certificate") &&
        !platform::ReadWholeFile(options.Last("certificate"), &certificate)) {
      // Every failure after WriteTemporary removes the temporary, so OUTPUT is left as it was.
      unlink(temporary.c_str());
      return Fail(options.Last("certificate") + ": cannot be read");
    }
    // The table goes after the new archive; the check below then shows whether LocateArchive still
    // finds that archive.
    if (!operations::AppendCertificateTable(
            temporary, std::vector<uint8_t>(certificate.begin(), certificate.end()),
            options.Last("embedded-text"), &error)) {
      unlink(temporary.c_str());
      return Fail("cannot append the certificate table: " + error);
    }
  }
  // What the installer will do at start: find the archive and extract every entry.
  std::optional<zip::ArchiveLocation> check;
  // Extracts the temporary as the installer would. The extracted installparams.js must then equal
  // the stamped text byte for byte.
  if (!ExtractBundle(temporary, scratch.path() + "/check", &check, &why) ||
      Read(scratch.path() + "/check/config/installparams.js") != params_text) {
    unlink(temporary.c_str());
    return Fail("the stamped installer fails its own bundle check (" +
                (why.empty() ? std::string("bundle differs") : why) + ")");
  }
  // Renames over OUTPUT; MoveIntoPlace removes the temporary when that fails.
  if (!MoveIntoPlace(temporary, output, &error)) return Fail(error);
  // The file count covers every entry written into the bundle, including the manifest and the
  // public key.
  std::printf("%s: stamped, %zu build parameters, %zu settings, %zu files replaced\n",
              output.c_str(), settings.params.size(), settings.config.size(), files.size());
  return kExitOk;
}

namespace {
// Adds the stub verb to the registry while this file's statics are initialised.
const bool kRegistered =
    RegisterVerb({"stub", "stub [OPTION]... INSTALLER OUTPUT",
                  "stamp a copy of the installer with the publisher's build parameters", StubVerb,
                  [] { std::fputs(kStubHelp, stdout); }});
}  // namespace

}  // namespace launchweave::publish
