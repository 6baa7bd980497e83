/*
 * Keeps one JSON file per installed product in the Installer folder under the state root. It
 * converts InstallRecord to and from JSON and derives the record, cached package and product
 * folder paths from the product code. Reading is lenient: only productCode is required at the top
 * level, missing optional fields take defaults, and any exception during conversion becomes an
 * error string instead of escaping. Writing first makes sure the folder exists and is private,
 * then hands the text to WriteFileDurably. The same folder holds install.lock, on which
 * InstallLock takes a non-blocking flock, and the hex helpers carry raw registry bytes through
 * JSON.
 */
#include "platform/msi/install_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/msi/durable_file.h"
#include "platform/private_files.h"
#include "platform/state_root.h"
#include "platform/text.h"

namespace launchweave::platform::msi {
namespace {

using nlohmann::json;

// Root and view are stored as their integer enum values and KeyFromJson casts them straight back,
// so the numbering of RegRoot and RegView is part of the file format.
json KeyToJson(const RecordedKey& key) {
  return {
      {"root", static_cast<int>(key.root)}, {"view", static_cast<int>(key.view)}, {"key", key.key}};
}

// at() throws when a field is missing and get() throws on a wrong type; RecordFromJson catches
// both and reports the record as damaged.
RecordedKey KeyFromJson(const json& j) {
  return {static_cast<RegRoot>(j.at("root").get<int>()),
          static_cast<RegView>(j.at("view").get<int>()), j.at("key").get<std::string>()};
}

}  // namespace

// Upper-cases first, which leaves braces and dashes unchanged, so
// "0a1b2c3d-0000-0000-0000-00000000abcd" becomes "{0A1B2C3D-0000-0000-0000-00000000ABCD}". Empty
// text fails the length check.
std::optional<std::string> NormalizeProductCode(const std::string& text) {
  std::string code = AsciiUpper(text);
  // Braces are stripped only as a pair; text with a single brace keeps it, comes to 37 characters
  // and is refused.
  if (!code.empty() && code.front() == '{' && code.back() == '}') {
    code = code.substr(1, code.size() - 2);
  }
  if (code.size() != 36) return std::nullopt;
  for (size_t i = 0; i < code.size(); ++i) {
    // Dashes must sit exactly at positions 8, 13, 18 and 23, giving groups of 8-4-4-4-12; every
    // other position must be a hexadecimal digit.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast keeps std::isxdigit defined for bytes above 127.
    if (dash ? code[i] != '-' : !std::isxdigit(static_cast<unsigned char>(code[i]))) {
      return std::nullopt;
    }
  }
  return "{" + code + "}";
}

std::filesystem::path InstallerFolder() { return StateRoot() / "Installer"; }

bool CreateInstallerFolder(std::string* error) {
  const std::filesystem::path folder = InstallerFolder();
  if (!CreatePrivateFolders(folder)) {
    if (error != nullptr) {
      *error = "the folder " + folder.string() + " cannot be created: " + std::strerror(errno);
    }
    return false;
  }
  // A folder of ours that an earlier version left open to others is closed again.
  struct stat st {};
  // lstat does not follow a symlink, so only a real folder owned by this effective user that has
  // any group or other permission bit set is tightened.
  if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) != 0) {
    // A failing chmod is ignored: the folder exists, so the call still reports success.
    chmod(folder.c_str(), kPrivateFolderMode);
  }
  return true;
}

// The product code is joined as given, so another spelling of the same code, such as lower case,
// names a different file; NormalizeProductCode gives the one form.
std::filesystem::path RecordPath(const std::string& product_code) {
  return InstallerFolder() / (product_code + ".json");
}

std::filesystem::path CachedPackagePath(const std::string& product_code) {
  return InstallerFolder() / (product_code + ".msi");
}

std::filesystem::path ProductFolder(const std::string& product_code) {
  return InstallerFolder() / product_code;
}

// Keys match the names RecordFromJson reads. Registry data goes through HexText because its bytes
// need not be valid UTF-8, which a JSON string must be when dumped.
json RecordToJson(const InstallRecord& record) {
  json j = {{"productCode", record.product_code},
            {"upgradeCode", record.upgrade_code},
            {"productName", record.product_name},
            {"productVersion", record.product_version},
            {"manufacturer", record.manufacturer},
            {"commandLine", record.command_line},
            {"perMachine", record.per_machine},
            {"uninstallView", static_cast<int>(record.uninstall_view)},
            {"sourceFolder", record.source_folder},
            {"packageName", record.package_name},
            {"transforms", record.transforms},
            {"features", record.features},
            {"files", record.files},
            {"permanentFiles", record.permanent_files},
            {"folders", record.folders}};
  j["uninstallEntry"] = json::array();
  for (const auto& v : record.uninstall_entry) {
    j["uninstallEntry"].push_back({{"name", v.name}, {"type", v.type}, {"data", HexText(v.data)}});
  }
  j["components"] = json::array();
  for (const auto& c : record.components) {
    j["components"].push_back({{"key", c.key}, {"guid", c.guid}, {"permanent", c.permanent}});
  }
  j["keys"] = json::array();
  for (const auto& k : record.keys) j["keys"].push_back(KeyToJson(k));
  j["values"] = json::array();
  for (const auto& v : record.values) {
    json entry = KeyToJson(v.key);
    entry["name"] = v.name;
    j["values"].push_back(entry);
  }
  j["ini"] = json::array();
  for (const auto& i : record.ini_entries) {
    j["ini"].push_back({{"path", i.path},
                        {"section", i.section},
                        {"key", i.key},
                        {"value", i.value},
                        {"action", i.action}});
  }
  j["environment"] = json::array();
  for (const auto& e : record.environment) {
    j["environment"].push_back(
        {{"system", e.system}, {"name", e.name}, {"part", e.part}, {"whole", e.whole}});
  }
  j["removals"] = json::array();
  for (const auto& r : record.removals) {
    json entry = {{"folder", r.folder}};
    // The pattern is written only when present, so reading back can tell a missing pattern from an
    // empty one.
    if (r.pattern) entry["pattern"] = *r.pattern;
    j["removals"].push_back(entry);
  }
  return j;
}

// Builds into a local record and moves it into *record only at the end, so on any failure *record
// keeps its old contents. Nested entries must carry all their fields, except a component's guid
// and permanent flag, or the whole call fails.
bool RecordFromJson(const json& j, InstallRecord* record, std::string* error) {
  try {
    InstallRecord r;
    r.product_code = j.at("productCode").get<std::string>();
    r.upgrade_code = j.value("upgradeCode", "");
    r.product_name = j.value("productName", "");
    r.product_version = j.value("productVersion", "");
    r.manufacturer = j.value("manufacturer", "");
    r.command_line = j.value("commandLine", "");
    // A record without this field is read as a per-machine install.
    r.per_machine = j.value("perMachine", true);
    r.uninstall_view = static_cast<RegView>(j.value("uninstallView", 1));
    r.source_folder = j.value("sourceFolder", "");
    r.package_name = j.value("packageName", "");
    r.transforms = j.value("transforms", std::vector<std::string>());
    r.features = j.value("features", std::vector<std::string>());
    r.files = j.value("files", std::vector<std::string>());
    r.permanent_files = j.value("permanentFiles", std::vector<std::string>());
    r.folders = j.value("folders", std::vector<std::string>());
    // BytesFromHex throws std::invalid_argument on bad text; the catch below turns that into the
    // damaged-record error as well.
    for (const auto& v : j.value("uninstallEntry", json::array())) {
      r.uninstall_entry.push_back({v.at("name").get<std::string>(), v.at("type").get<uint32_t>(),
                                   BytesFromHex(v.at("data").get<std::string>())});
    }
    for (const auto& c : j.value("components", json::array())) {
      r.components.push_back(
          {c.at("key").get<std::string>(), c.value("guid", ""), c.value("permanent", false)});
    }
    for (const auto& k : j.value("keys", json::array())) r.keys.push_back(KeyFromJson(k));
    for (const auto& v : j.value("values", json::array())) {
      r.values.push_back({KeyFromJson(v), v.at("name").get<std::string>()});
    }
    for (const auto& i : j.value("ini", json::array())) {
      r.ini_entries.push_back({i.at("path").get<std::string>(), i.at("section").get<std::string>(),
                               i.at("key").get<std::string>(), i.at("value").get<std::string>(),
                               i.at("action").get<int>()});
    }
    for (const auto& e : j.value("environment", json::array())) {
      r.environment.push_back({e.at("system").get<bool>(), e.at("name").get<std::string>(),
                               e.at("part").get<std::string>(), e.at("whole").get<bool>()});
    }
    for (const auto& x : j.value("removals", json::array())) {
      RecordedRemoval removal{x.at("folder").get<std::string>(), std::nullopt};
      // contains() keeps an absent pattern as nullopt, matching how RecordToJson omits it.
      if (x.contains("pattern")) removal.pattern = x.at("pattern").get<std::string>();
      r.removals.push_back(removal);
    }
    *record = std::move(r);
    return true;
  } catch (const std::exception& e) {
    *error = std::string("the record is damaged: ") + e.what();
    return false;
  }
}

// Three failures are told apart: no readable file, text that is not JSON (parsing with exceptions
// off yields a discarded value), and JSON whose fields are wrong.
bool LoadRecord(const std::string& product_code, InstallRecord* record, std::string* error) {
  std::ifstream in(RecordPath(product_code));
  if (!in) {
    *error = "no record of " + product_code;
    return false;
  }
  json j = json::parse(in, nullptr, false);
  if (j.is_discarded()) {
    *error = "the record of " + product_code + " is damaged";
    return false;
  }
  return RecordFromJson(j, record, error);
}

bool SaveRecord(const InstallRecord& record, std::string* error) {
  if (!CreateInstallerFolder(error)) return false;
  // dump(1) indents by one space, which keeps the file readable by hand.
  return WriteFileDurably(RecordPath(record.product_code), RecordToJson(record).dump(1), error);
}

std::vector<InstallRecord> LoadAllRecords() {
  std::vector<InstallRecord> records;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(InstallerFolder(), ec)) {
    if (entry.path().extension() != ".json") continue;
    InstallRecord record;
    std::string error;
    if (LoadRecord(entry.path().stem().string(), &record, &error)) records.push_back(record);
  }
  return records;
}

// Closing the descriptor releases the flock taken in TryAcquire; the lock file itself stays.
InstallLock::~InstallLock() { close(fd_); }

// On success the returned object owns the descriptor and holds the lock until it is destroyed. On
// every failure it returns nullptr with *error set, and *busy is true only when another holder
// already has the lock.
std::unique_ptr<InstallLock> InstallLock::TryAcquire(bool* busy, std::string* error) {
  *busy = false;
  if (!CreateInstallerFolder(error)) return nullptr;
  // The lock file is created on first use and never deleted. O_NOFOLLOW makes the open below fail
  // on a symlink at this path, and O_CLOEXEC keeps the descriptor from passing across exec.
  auto path = InstallerFolder() / "install.lock";
  // Private: any account that can open the lock can hold it, and every install would then end
  // with "another installation is in progress".
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    *error = "the install lock " + path.string() + " cannot be opened: " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // A lock file of ours whose permission bits, including set-id and sticky bits, differ from
  // kPrivateFileMode is reset through the descriptor, so the change reaches the very file that was
  // opened.
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != kPrivateFileMode) {
    fchmod(fd, kPrivateFileMode);
  }
  // LOCK_NB returns at once instead of waiting. EWOULDBLOCK means another process holds the lock;
  // any other errno is a real failure.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *busy = errno == EWOULDBLOCK;
    *error = *busy ? "another installation is in progress"
                   : "the install lock cannot be taken: " + std::string(std::strerror(errno));
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstallLock>(new InstallLock(fd));
}

// Two lower-case digits per byte, high nibble first: {0x0f, 0xa0} becomes "0fa0", and no bytes
// give an empty string.
std::string HexText(const std::vector<uint8_t>& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Accepts either case, so "0FA0" and "0fa0" both give {0x0f, 0xa0}; empty text gives no bytes.
std::vector<uint8_t> BytesFromHex(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hexadecimal digit");
  };
  // Checking the length first keeps text[i + 1] in range in the loop below.
  if (text.size() % 2 != 0) throw std::invalid_argument("hexadecimal text of odd length");
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
  }
  return out;
}

}  // namespace launchweave::platform::msi
