// What this machine's Windows Installer stand-in knows about installed products: one record per
// product under <state root>/Installer (its features and components, the files, folders, registry
// keys and values, .ini entries and environment changes it made, its Uninstall entry, where its
// package came from and the command line to repeat on repair), the cached copy of its package and
// transforms, and the lock that lets one install run at a time. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/registry_hive.h"

namespace launchweave::platform::msi {

struct RecordedKey {
  RegRoot root = RegRoot::kLocalMachine;
  RegView view = RegView::k32;
  std::string key;
};

struct RecordedValue {
  RecordedKey key;
  std::string name;
};

struct RecordedComponent {
  std::string key;
  std::string guid;
  bool permanent = false;
};

struct RecordedIniEntry {
  std::string path;
  std::string section;
  std::string key;
  std::string value;
  int action = 0;
};

struct RecordedEnvironment {
  bool system = false;
  std::string name;
  std::string part;  // what the install put in: the whole value or the part it added
  bool whole = true;
};

struct RecordedRemoval {
  std::string folder;
  std::optional<std::string> pattern;
};

// One value of the Uninstall entry.
struct EntryValue {
  std::string name;
  uint32_t type = kRegSz;
  std::vector<uint8_t> data;
};

struct InstallRecord {
  std::string product_code;  // "{...}", upper case
  std::string upgrade_code;
  std::string product_name;
  std::string product_version;
  std::string manufacturer;
  std::string command_line;  // property assignments to repeat on repair
  bool per_machine = true;
  RegView uninstall_view = RegView::k32;
  std::vector<EntryValue> uninstall_entry;
  std::string source_folder;            // where the package was installed from (external cabinets)
  std::string package_name;             // its file name there
  std::vector<std::string> transforms;  // cached copies, in the order applied
  std::vector<std::string> features;
  std::vector<RecordedComponent> components;
  std::vector<std::string> files;
  std::vector<std::string> permanent_files;  // of permanent components: never removed
  std::vector<std::string> folders;          // created by the install, parents first
  std::vector<RecordedKey> keys;             // created by the install, parents first
  std::vector<RecordedValue> values;
  std::vector<RecordedIniEntry> ini_entries;
  std::vector<RecordedEnvironment> environment;
  std::vector<RecordedRemoval> removals;  // RemoveFile rows that act on removal

  RegRoot uninstall_root() const {
    return per_machine ? RegRoot::kLocalMachine : RegRoot::kCurrentUser;
  }
};

inline constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// "{...}" in upper case, braces added when missing; nullopt for text that is not a GUID.
std::optional<std::string> NormalizeProductCode(const std::string& text);

std::filesystem::path InstallerFolder();  // <state root>/Installer
// Creates the Installer folder, and the state root when missing, private to this account (0700),
// whoever comes first; an existing Installer folder of ours is made private again.
bool CreateInstallerFolder(std::string* error);
std::filesystem::path RecordPath(const std::string& product_code);
std::filesystem::path CachedPackagePath(const std::string& product_code);
std::filesystem::path ProductFolder(const std::string& product_code);  // transforms, icons

nlohmann::json RecordToJson(const InstallRecord& record);
bool RecordFromJson(const nlohmann::json& j, InstallRecord* record, std::string* error);

bool LoadRecord(const std::string& product_code, InstallRecord* record, std::string* error);
// Written to a temporary name, flushed to the disk, then renamed into place.
bool SaveRecord(const InstallRecord& record, std::string* error);
std::vector<InstallRecord> LoadAllRecords();

// The machine-wide install lock (flock on <state root>/Installer/install.lock). Held by the
// object; released when it is destroyed.
class InstallLock {
 public:
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  // nullptr when another install holds it (or the lock file cannot be made: *error says which).
  static std::unique_ptr<InstallLock> TryAcquire(bool* busy, std::string* error);

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_;
};

// Registry data in the record and the journal: lower-case hexadecimal text. BytesFromHex throws
// std::invalid_argument on text that is not an even number of hexadecimal digits (a damaged file).
std::string HexText(const std::vector<uint8_t>& data);
std::vector<uint8_t> BytesFromHex(const std::string& text);

}  // namespace launchweave::platform::msi
