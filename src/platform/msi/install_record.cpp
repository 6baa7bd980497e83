#include "platform/msi/install_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/state_root.h"
#include "platform/text.h"

namespace launchweave::platform::msi {
namespace {

using nlohmann::json;

json KeyToJson(const RecordedKey& key) {
  return {
      {"root", static_cast<int>(key.root)}, {"view", static_cast<int>(key.view)}, {"key", key.key}};
}

RecordedKey KeyFromJson(const json& j) {
  return {static_cast<RegRoot>(j.at("root").get<int>()),
          static_cast<RegView>(j.at("view").get<int>()), j.at("key").get<std::string>()};
}

}  // namespace

std::optional<std::string> NormalizeProductCode(const std::string& text) {
  std::string code = AsciiUpper(text);
  if (!code.empty() && code.front() == '{' && code.back() == '}') {
    code = code.substr(1, code.size() - 2);
  }
  if (code.size() != 36) return std::nullopt;
  for (size_t i = 0; i < code.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? code[i] != '-' : !std::isxdigit(static_cast<unsigned char>(code[i]))) {
      return std::nullopt;
    }
  }
  return "{" + code + "}";
}

std::filesystem::path InstallerFolder() { return StateRoot() / "Installer"; }

std::filesystem::path RecordPath(const std::string& product_code) {
  return InstallerFolder() / (product_code + ".json");
}

std::filesystem::path CachedPackagePath(const std::string& product_code) {
  return InstallerFolder() / (product_code + ".msi");
}

bool LoadRecord(const std::string& product_code, InstallRecord* record, std::string* error) {
  std::ifstream in(RecordPath(product_code));
  if (!in) {
    *error = "no record of " + product_code;
    return false;
  }
  try {
    json j = json::parse(in);
    InstallRecord r;
    r.product_code = j.at("productCode").get<std::string>();
    r.upgrade_code = j.value("upgradeCode", "");
    r.product_name = j.value("productName", "");
    r.product_version = j.value("productVersion", "");
    r.manufacturer = j.value("manufacturer", "");
    r.command_line = j.value("commandLine", "");
    r.uninstall_view = static_cast<RegView>(j.value("uninstallView", 1));
    r.files = j.value("files", std::vector<std::string>());
    r.folders = j.value("folders", std::vector<std::string>());
    for (const auto& k : j.value("keys", json::array())) r.keys.push_back(KeyFromJson(k));
    for (const auto& v : j.value("values", json::array())) {
      r.values.push_back({KeyFromJson(v), v.at("name").get<std::string>()});
    }
    *record = std::move(r);
    return true;
  } catch (const std::exception& e) {
    *error = "the record of " + product_code + " is damaged: " + e.what();
    return false;
  }
}

bool SaveRecord(const InstallRecord& record, std::string* error) {
  json j = {{"productCode", record.product_code},
            {"upgradeCode", record.upgrade_code},
            {"productName", record.product_name},
            {"productVersion", record.product_version},
            {"manufacturer", record.manufacturer},
            {"commandLine", record.command_line},
            {"uninstallView", static_cast<int>(record.uninstall_view)},
            {"files", record.files},
            {"folders", record.folders}};
  j["keys"] = json::array();
  for (const auto& k : record.keys) j["keys"].push_back(KeyToJson(k));
  j["values"] = json::array();
  for (const auto& v : record.values) {
    json entry = KeyToJson(v.key);
    entry["name"] = v.name;
    j["values"].push_back(entry);
  }
  std::error_code ec;
  std::filesystem::create_directories(InstallerFolder(), ec);
  auto path = RecordPath(record.product_code);
  auto temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << j.dump(1);
    if (!out.flush()) {
      *error = "the record cannot be written to " + temp.string();
      return false;
    }
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    *error = "the record cannot be written to " + path.string() + ": " + ec.message();
    return false;
  }
  return true;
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

InstallLock::~InstallLock() { close(fd_); }

std::unique_ptr<InstallLock> InstallLock::TryAcquire(bool* busy, std::string* error) {
  *busy = false;
  std::error_code ec;
  std::filesystem::create_directories(InstallerFolder(), ec);
  auto path = InstallerFolder() / "install.lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "the install lock " + path.string() + " cannot be opened: " + std::strerror(errno);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *busy = errno == EWOULDBLOCK;
    *error = *busy ? "another installation is in progress"
                   : "the install lock cannot be taken: " + std::string(std::strerror(errno));
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstallLock>(new InstallLock(fd));
}

}  // namespace launchweave::platform::msi
