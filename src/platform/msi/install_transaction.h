// The changes one install makes to files and the registry, each undoable until Commit: files
// written (a file it replaced is kept aside and put back), folders and keys created, values set.
// Destroying an uncommitted transaction rolls it back. Used on the installing thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/msi/install_record.h"
#include "platform/registry_hive.h"

namespace launchweave::platform::msi {

class InstallTransaction {
 public:
  // backup_folder: where replaced files are kept; created on first use, removed at the end.
  InstallTransaction(std::shared_ptr<RegistryHive> hive, std::filesystem::path backup_folder);
  ~InstallTransaction();
  InstallTransaction(const InstallTransaction&) = delete;
  InstallTransaction& operator=(const InstallTransaction&) = delete;

  // Creates the missing folders down to folder; the ones created are appended to *created.
  bool CreateFolders(const std::filesystem::path& folder, std::vector<std::string>* created,
                     std::string* error);
  // Copies source to target in chunks, calling progress(bytes) after each; progress returning
  // false stops the copy (false is returned, *error empty).
  bool CopyFile(const std::filesystem::path& source, const std::filesystem::path& target,
                const std::function<bool(int64_t)>& progress, std::string* error);
  // Sets a value, creating the key (missing keys appended to *created).
  bool SetValue(RegRoot root, RegView view, const std::string& key, const std::string& name,
                uint32_t type, const std::vector<uint8_t>& data, std::vector<RecordedKey>* created,
                std::string* error);
  bool CreateKey(RegRoot root, RegView view, const std::string& key,
                 std::vector<RecordedKey>* created, std::string* error);
  // Writes a file that the rollback deletes (or restores to its earlier content).
  bool WriteSmallFile(const std::filesystem::path& target, const std::string& content,
                      std::string* error);

  // Removes a file (kept aside until Commit) and a value (its data kept for rollback).
  bool DeleteFile(const std::filesystem::path& target, std::string* error);
  bool DeleteValue(RegRoot root, RegView view, const std::string& key, const std::string& name);

  void Commit();
  void Rollback();

 private:
  struct FileUndo {
    std::filesystem::path target;
    std::optional<std::filesystem::path> backup;
  };
  struct ValueUndo {
    RegRoot root;
    RegView view;
    std::string key;
    std::string name;
    std::optional<RegValue> previous;
  };
  bool Backup(const std::filesystem::path& target, std::string* error);

  std::shared_ptr<RegistryHive> hive_;
  std::filesystem::path backup_folder_;
  int backups_ = 0;
  bool done_ = false;
  std::vector<FileUndo> files_;
  std::vector<std::filesystem::path> folders_;
  std::vector<ValueUndo> values_;
  std::vector<RecordedKey> keys_;
};

}  // namespace launchweave::platform::msi
