// What this machine's Windows Installer stand-in knows about installed products: one record per
// product under <state root>/Installer (the product's files, the folders and registry keys it
// created, the values it wrote, and the command line to repeat on repair), the cached copy of
// its package, and the lock that lets one install run at a time. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

struct InstallRecord {
  std::string product_code;  // "{...}", upper case
  std::string upgrade_code;
  std::string product_name;
  std::string product_version;
  std::string manufacturer;
  std::string command_line;  // property assignments to repeat on repair
  RegView uninstall_view = RegView::k32;
  std::vector<std::string> files;
  std::vector<std::string> folders;  // created by the install, parents first
  std::vector<RecordedKey> keys;     // created by the install, parents first
  std::vector<RecordedValue> values;
};

// "{...}" in upper case, braces added when missing; nullopt for text that is not a GUID.
std::optional<std::string> NormalizeProductCode(const std::string& text);

std::filesystem::path InstallerFolder();  // <state root>/Installer
std::filesystem::path RecordPath(const std::string& product_code);
std::filesystem::path CachedPackagePath(const std::string& product_code);

bool LoadRecord(const std::string& product_code, InstallRecord* record, std::string* error);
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

}  // namespace launchweave::platform::msi
