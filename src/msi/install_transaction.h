// The changes one install, removal or repair makes to files and the registry, each written to
// the journal before it is made, so that it can be undone: in this run (cancel, failure) or by
// the next engine run when this one died. Commit writes the commit line (with the records to
// save and the products to forget) and then completes the work; from the commit line on, the
// next run completes it too. Destroying an uncommitted transaction rolls it back.
//
// Everything lives in one work folder under the installer folder: the journal, the staged files
// (renamed into place: same file system, no second copy) and the files put aside for rollback.
// Used on the installing thread, under the install lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "msi/install_record.h"
#include "msi/journal.h"
#include "msi/platform_names.h"
#include "platform/registry_hive.h"

namespace launchweave::msi {

// What completes a transaction after its commit line.
struct CommitWork {
  std::vector<InstallRecord> save;    // records written, then their Uninstall entries
  std::vector<InstallRecord> forget;  // Uninstall entries, records, cached packages removed,
                                      // then the keys and folders they made, when empty
};

// Called with a line for each step undone (the rollback's action data).
using StepReporter = std::function<void(const std::string&)>;

class InstallTransaction {
 public:
  static std::unique_ptr<InstallTransaction> Begin(std::shared_ptr<RegistryHive> hive,
                                                   const std::string& what, std::string* error);
  ~InstallTransaction();
  InstallTransaction(const InstallTransaction&) = delete;
  InstallTransaction& operator=(const InstallTransaction&) = delete;

  // Where files are extracted before PlaceFile moves them.
  const std::filesystem::path& staging() const { return staging_; }

  // Creates the missing folders down to folder; the ones created are appended to *created.
  bool CreateFolders(const std::filesystem::path& folder, std::vector<std::string>* created,
                     std::string* error);
  // Moves a staged file to target (a file already there is put aside for rollback). Scripts and
  // programs become executable (cabinets carry no modes): executable says whether it is one,
  // or when not given the file's first bytes tell.
  bool PlaceFile(const std::filesystem::path& staged, const std::filesystem::path& target,
                 std::string* error, std::optional<bool> executable = std::nullopt);
  // Writes a small file (desktop entries, .ini files, icons) through the staging folder.
  bool WriteFile(const std::filesystem::path& target, std::string_view content, int mode,
                 std::string* error);
  // Puts a file aside (removed for good at commit).
  bool DeleteFile(const std::filesystem::path& target, std::string* error);
  // Removes an empty folder; a folder that is not empty or absent is left alone.
  bool RemoveFolderIfEmpty(const std::filesystem::path& folder, std::string* error);

  // Sets a value, creating the key (missing keys appended to *created when given).
  bool SetValue(RegRoot root, RegView view, const std::string& key, const std::string& name,
                uint32_t type, const std::vector<uint8_t>& data, std::vector<RecordedKey>* created,
                std::string* error);
  bool CreateKey(RegRoot root, RegView view, const std::string& key,
                 std::vector<RecordedKey>* created, std::string* error);
  bool DeleteValue(RegRoot root, RegView view, const std::string& key, const std::string& name,
                   std::string* error);

  // The commit point: from here on the work is done, by Complete or by the next engine run.
  // false (with nothing changed) when the commit line cannot be written.
  bool Commit(const CommitWork& work, std::string* error);
  // Does the committed work and removes the work folder (also done on destruction).
  void Complete();
  void Rollback(const StepReporter& report);

 private:
  InstallTransaction(std::shared_ptr<RegistryHive> hive, std::filesystem::path folder,
                     std::unique_ptr<Journal> journal);
  bool Step(const nlohmann::json& step, std::string* error);

  std::shared_ptr<RegistryHive> hive_;
  std::filesystem::path folder_;
  std::filesystem::path staging_;
  std::filesystem::path backup_;
  std::unique_ptr<Journal> journal_;
  std::vector<nlohmann::json> steps_;
  int counter_ = 0;
  bool done_ = false;
  std::optional<CommitWork> committed_;
  std::set<std::filesystem::path> folders_;        // known to exist: not looked at again
  std::map<std::filesystem::path, bool> devices_;  // folder: on the staging's file system
};

// Completes committed work; every part may be repeated.
void CompleteWork(const CommitWork& work, RegistryHive& hive);

// At the start of every engine run, under the install lock: rolls back each transaction an
// earlier run left without a commit line, completes each one with it, and removes the work
// folders (and any other stale staging) under the installer folder. log gets a line for each.
void RecoverInterrupted(RegistryHive& hive, const std::function<void(const std::string&)>& log);

}  // namespace launchweave::msi
