/*
 * Runs an install as a journaled transaction inside a private tx- work folder. Each file, folder,
 * registry key and value change is appended to the journal first and then performed, and replaced
 * or deleted files are moved into the backup folder, so the steps can be undone in reverse order.
 * Commit writes the records to save and forget into the journal; after that, CompleteWork saves
 * the records, rewrites the Uninstall entries and clears away forgotten products. The destructor
 * completes a committed transaction and rolls back an unfinished one. At the next run,
 * RecoverInterrupted completes tx- folders whose journal holds a commit and undoes the others, so
 * undo and completion must both tolerate being repeated.
 */
#include "platform/msi/install_transaction.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/msi/durable_file.h"
#include "platform/text.h"

namespace launchweave::platform::msi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// True only when both enumerations succeed and find nothing, so a key that cannot be read counts
// as non-empty and is kept.
bool KeyIsEmpty(RegistryHive& hive, RegRoot root, RegView view, const std::string& key) {
  std::vector<RegValue> values;
  std::vector<std::string> subkeys;
  return hive.EnumValues(root, key, view, &values) == kErrorSuccess && values.empty() &&
         hive.EnumSubkeys(root, key, view, &subkeys) == kErrorSuccess && subkeys.empty();
}

// symlink_status does not follow links, so a dangling symlink still counts as present; an error
// counts as absent.
bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Undoes one journal step. Each undo may be repeated: a rollback that is itself cut short is
// run again by the next engine run.
void UndoStep(const json& step, RegistryHive& hive) {
  // An unknown op, such as the begin entry, undoes nothing.
  std::string op = step.value("op", "");
  std::error_code ec;
  if (op == "file") {
    fs::path target = step.at("target").get<std::string>();
    if (step.value("temp", false)) {
      // A copy across file systems may have left its temporary file beside the target.
      std::string prefix = target.filename().string() + ".lw-";
      for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) fs::remove(entry.path(), ec);
      }
    }
    // A step with a backup replaced or deleted a file, and moving the backup back restores it; a
    // step without one placed a new file, so undoing removes the target.
    if (step.contains("backup")) {
      fs::path backup = step.at("backup").get<std::string>();
      // Without the backup the original never moved: it is still in place.
      if (Exists(backup)) {
        std::string error;
        // A failing move is ignored so that the remaining steps still run.
        MoveFile(backup, target, &error);
      }
    } else {
      fs::remove(target, ec);
    }
  } else if (op == "mkdir") {
    fs::remove(step.at("path").get<std::string>(), ec);  // only when empty
  } else if (op == "rmdir") {
    // Recreates a folder the transaction removed; it was empty when removed, so nothing inside
    // needs restoring.
    fs::create_directory(step.at("path").get<std::string>(), ec);
  } else if (op == "key") {
    auto root = static_cast<RegRoot>(step.at("root").get<int>());
    auto view = static_cast<RegView>(step.at("view").get<int>());
    std::string key = step.at("key").get<std::string>();
    // Deleting only an empty key leaves anything added since in place, and a repeated undo has no
    // further effect.
    if (KeyIsEmpty(hive, root, view, key)) hive.DeleteKey(root, key, view);
  } else if (op == "value") {
    auto root = static_cast<RegRoot>(step.at("root").get<int>());
    auto view = static_cast<RegView>(step.at("view").get<int>());
    std::string key = step.at("key").get<std::string>();
    std::string name = step.at("name").get<std::string>();
    const json& previous = step.at("previous");
    // A null previous means the value did not exist before the step, so undoing deletes it;
    // otherwise the old type and bytes are written back.
    if (previous.is_null()) {
      hive.DeleteValue(root, key, view, name);
    } else {
      hive.SetValue(root, key, view, name, previous.at("type").get<uint32_t>(),
                    BytesFromHex(previous.at("data").get<std::string>()));
    }
  }
}

// Text passed to the reporter for each step undone; a step without an op gives an empty string.
std::string DescribeStep(const json& step) {
  std::string op = step.value("op", "");
  if (op == "file") return "File: " + step.value("target", "");
  if (op == "mkdir" || op == "rmdir") return "Folder: " + step.value("path", "");
  if (op == "key") return "Key: " + step.value("key", "");
  if (op == "value") return "Key: " + step.value("key", "") + ", Name: " + step.value("name", "");
  return op;
}

void UndoAll(const std::vector<json>& steps, RegistryHive& hive, const StepReporter& report) {
  // One flush for the registry's part, not one per value.
  bool batch = hive.BeginBatch();
  // Reverse order undoes a file before the mkdir that made its folder, so the folder is already
  // empty when its own undo removes it.
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (report) report(DescribeStep(*it));
    try {
      UndoStep(*it, hive);
    } catch (const std::exception&) {
      // A damaged step undoes nothing; the others still run.
    }
  }
  // The batch is committed only if BeginBatch reported starting one.
  if (batch) hive.CommitBatch();
}

// Whole records are stored, not just product codes, so recovery can complete the work from the
// journal alone after the InstallRecord objects are gone.
json WorkToJson(const CommitWork& work) {
  json j = {{"save", json::array()}, {"forget", json::array()}};
  for (const auto& r : work.save) j["save"].push_back(RecordToJson(r));
  for (const auto& r : work.forget) j["forget"].push_back(RecordToJson(r));
  return j;
}

// Stops at the first record that fails to convert, and work may then hold part of a list;
// RecoverInterrupted treats that as no usable commit and rolls back instead.
bool WorkFromJson(const json& j, CommitWork* work) {
  std::string error;
  for (const auto& r : j.value("save", json::array())) {
    InstallRecord record;
    if (!RecordFromJson(r, &record, &error)) return false;
    work->save.push_back(std::move(record));
  }
  for (const auto& r : j.value("forget", json::array())) {
    InstallRecord record;
    if (!RecordFromJson(r, &record, &error)) return false;
    work->forget.push_back(std::move(record));
  }
  return true;
}

// Reads at most the first four bytes: ELF binaries and #! scripts count as programs. A file that
// cannot be opened, or is too short, reads fewer bytes than needed and is treated as data.
bool IsExecutableContent(const fs::path& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char head[4] = {};
  ssize_t n = fd ? read(fd.get(), head, sizeof head) : 0;
  return (n == 4 && std::memcmp(head,
                                "\x7f"
                                "ELF",
                                4) == 0) ||
         (n >= 2 && head[0] == '#' && head[1] == '!');
}

}  // namespace

// Makes a uniquely named work folder with mkdtemp, which creates it private to this account, then
// its staging and backup subfolders and the journal, and finally appends a begin entry. A failure
// before the object exists removes the folder again. A failing begin entry drops the new
// transaction, and its destructor then rolls back and removes the folder.
std::unique_ptr<InstallTransaction> InstallTransaction::Begin(std::shared_ptr<RegistryHive> hive,
                                                              const std::string& what,
                                                              std::string* error) {
  if (!CreateInstallerFolder(error)) return nullptr;
  std::error_code ec;
  // The tx- prefix is how RecoverInterrupted finds work folders left by a run that ended early.
  std::string pattern = (InstallerFolder() / "tx-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "no work folder under " + InstallerFolder().string() + ": " + std::strerror(errno);
    return nullptr;
  }
  fs::path folder = pattern;
  fs::create_directory(folder / "staging", ec);
  if (!ec) fs::create_directory(folder / "backup", ec);
  // The journal is attempted only when both subfolders exist; when ec is clear, Journal::Create
  // has set *error itself.
  auto journal = ec ? nullptr : Journal::Create(folder / "journal", error);
  if (!journal) {
    if (ec) *error = "no work folder: " + ec.message();
    fs::remove_all(folder, ec);
    return nullptr;
  }
  auto tx = std::unique_ptr<InstallTransaction>(
      new InstallTransaction(std::move(hive), folder, std::move(journal)));
  if (!tx->journal_->Append({{"op", "begin"}, {"what", what}}, error)) return nullptr;
  return tx;
}

InstallTransaction::InstallTransaction(std::shared_ptr<RegistryHive> hive, fs::path folder,
                                       std::unique_ptr<Journal> journal)
    : hive_(std::move(hive)),
      folder_(std::move(folder)),
      staging_(folder_ / "staging"),
      backup_(folder_ / "backup"),
      journal_(std::move(journal)) {}

// A committed transaction that was never completed is completed here. One that was neither
// committed nor rolled back is rolled back without a reporter. After Complete or Rollback nothing
// is left to do.
InstallTransaction::~InstallTransaction() {
  if (committed_) {
    Complete();
  } else if (!done_) {
    Rollback(nullptr);
  }
}

// The journal entry is written before the change it describes, so a crash can leave a step whose
// action never happened; each undo in UndoStep therefore also works when its action did not take
// place.
bool InstallTransaction::Step(const json& step, std::string* error) {
  if (!journal_->Append(step, error)) return false;
  steps_.push_back(step);
  return true;
}

// Walks up from folder to the first existing path, which must be a folder, then creates the
// missing levels top down and journals each one before its mkdir. For /a/b/c with only /a present,
// it creates /a/b and then /a/b/c and appends both to *created in that order, parents first.
// Folders already handled are remembered in folders_ and skipped.
bool InstallTransaction::CreateFolders(const fs::path& folder, std::vector<std::string>* created,
                                       std::string* error) {
  if (folders_.count(folder) != 0) return true;
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    std::error_code ec;
    auto status = fs::symlink_status(p, ec);
    if (fs::exists(status)) {
      // status() follows a symlink, so a link to a folder is accepted as the existing parent.
      if (!fs::is_directory(fs::status(p, ec))) {
        *error = "the path " + p.string() + " exists and is not a folder";
        return false;
      }
      break;
    }
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!Step({{"op", "mkdir"}, {"path", it->string()}}, error)) return false;
    // mkdir applies the umask to 0755, so the created folder may end up narrower than that.
    if (mkdir(it->c_str(), 0755) != 0) {
      *error = "the folder " + it->string() + " cannot be created: " + std::strerror(errno);
      return false;
    }
    if (created != nullptr) created->push_back(it->string());
  }
  // Only the requested folder is cached; RemoveFolderIfEmpty clears the cache because a removal
  // can make an entry stale.
  folders_.insert(folder);
  return true;
}

// Moves a staged file onto target. An existing regular file is first moved into backup under the
// next counter_ number so that rollback can put it back, and a symlink or folder at the target is
// refused. executable, when given, decides the mode; otherwise the staged content does.
bool InstallTransaction::PlaceFile(const fs::path& staged, const fs::path& target,
                                   std::string* error, std::optional<bool> executable) {
  std::error_code ec;
  auto status = fs::symlink_status(target, ec);
  bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    *error = "the path " + target.string() + " exists and is not a file";
    return false;
  }
  // Installed files are readable by every user, whatever the umask, as under Program Files.
  bool program = executable ? *executable : IsExecutableContent(staged);
  if (chmod(staged.c_str(), program ? 0755 : 0644) != 0) {
    *error = "the staged file " + staged.string() + " cannot be read: " + std::strerror(errno);
    return false;
  }
  // Whether a rename can move it: the same file system (known once per folder).
  auto device = devices_.find(target.parent_path());
  if (device == devices_.end()) {
    struct stat from = {};
    struct stat to = {};
    // Compares the staging folder's device with the target folder's. If either stat fails the
    // answer is false, which only adds the temp flag to the step.
    bool same = stat(staging_.c_str(), &from) == 0 &&
                stat(target.parent_path().c_str(), &to) == 0 && from.st_dev == to.st_dev;
    device = devices_.emplace(target.parent_path(), same).first;
  }
  bool same_device = device->second;
  json step = {{"op", "file"}, {"target", target.string()}};
  // Tells UndoStep to look for .lw- leftovers beside the target, because a move between file
  // systems cannot be a plain rename.
  if (!same_device) step["temp"] = true;
  fs::path backup;
  if (exists) {
    backup = backup_ / std::to_string(counter_++);
    step["backup"] = backup.string();
  }
  // The step is journaled before either move. If moving the original away fails, its undo finds no
  // backup and leaves the original where it is.
  if (!Step(step, error)) return false;
  if (exists && !MoveFile(target, backup, error)) return false;
  if (!MoveFile(staged, target, error)) {
    *error = "the file " + target.string() + " cannot be put in place: " + *error;
    return false;
  }
  return true;
}

bool InstallTransaction::WriteFile(const fs::path& target, std::string_view content, int mode,
                                   std::string* error) {
  // Staged names start with w and take the shared counter_, so two writes in one transaction never
  // stage to the same name.
  fs::path staged = staging_ / ("w" + std::to_string(counter_++));
  if (!WriteFileAtomically(staged, content, mode, error)) return false;
  if (!PlaceFile(staged, target, error)) return false;
  // The explicit mode is applied after placement and overrides the 0644 or 0755 that PlaceFile
  // chose from the content.
  if (chmod(target.c_str(), static_cast<mode_t>(mode)) != 0) {
    *error = "the mode of " + target.string() + " cannot be set: " + std::strerror(errno);
    return false;
  }
  return true;
}

// A missing path needs nothing. Regular files and symlinks (the link itself, not its target) are
// moved into backup rather than deleted, so rollback can move them back; folders and other kinds
// are refused.
bool InstallTransaction::DeleteFile(const fs::path& target, std::string* error) {
  std::error_code ec;
  auto status = fs::symlink_status(target, ec);
  if (!fs::exists(status)) return true;
  if (!fs::is_regular_file(status) && !fs::is_symlink(status)) {
    *error = "the path " + target.string() + " is not a file";
    return false;
  }
  fs::path backup = backup_ / std::to_string(counter_++);
  if (!Step({{"op", "file"}, {"target", target.string()}, {"backup", backup.string()}}, error)) {
    return false;
  }
  if (!MoveFile(target, backup, error)) {
    *error = "the file " + target.string() + " cannot be removed: " + *error;
    return false;
  }
  return true;
}

// Leaves alone a missing path, anything that is not a real folder, a folder with contents, and a
// folder whose emptiness cannot be checked; in every such case it still returns true.
bool InstallTransaction::RemoveFolderIfEmpty(const fs::path& folder, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec)) || !fs::is_empty(folder, ec)) return true;
  if (!Step({{"op", "rmdir"}, {"path", folder.string()}}, error)) return false;
  fs::remove(folder, ec);
  // The removed folder, or a folder beneath it, may be cached in folders_; clearing the whole
  // cache makes CreateFolders check the disk again.
  folders_.clear();
  return true;
}

// Walks up the backslash-separated path to the first existing key, journals the missing levels
// parents first, then makes the key with one hive call. For A\B\C with only A present, it journals
// A\B and then A\B\C, and after success appends both to *created in that order.
bool InstallTransaction::CreateKey(RegRoot root, RegView view, const std::string& key,
                                   std::vector<RecordedKey>* created, std::string* error) {
  // Every missing level is journaled and recorded, so that removal takes away what was added.
  std::vector<std::string> missing;
  for (std::string k = key; !k.empty();) {
    if (hive_->KeyExists(root, k, view) == kErrorSuccess) break;
    missing.push_back(k);
    size_t slash = k.rfind('\\');
    k = slash == std::string::npos ? std::string() : k.substr(0, slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!Step({{"op", "key"},
               {"root", static_cast<int>(root)},
               {"view", static_cast<int>(view)},
               {"key", *it}},
              error)) {
      return false;
    }
  }
  long rc = hive_->CreateKey(root, key, view);
  if (rc != kErrorSuccess) {
    *error = "the key " + key + " cannot be created (error " + std::to_string(rc) + ")";
    return false;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // *created is filled only after the hive call succeeds, so a failed creation leaves it
    // unchanged even though its journal steps remain.
    if (created != nullptr) created->push_back({root, view, *it});
  }
  return true;
}

// Makes the key first, then journals the value's old type and data, or null when it had none,
// before writing, so rollback can restore or delete it.
bool InstallTransaction::SetValue(RegRoot root, RegView view, const std::string& key,
                                  const std::string& name, uint32_t type,
                                  const std::vector<uint8_t>& data,
                                  std::vector<RecordedKey>* created, std::string* error) {
  if (!CreateKey(root, view, key, created, error)) return false;
  RegValue previous;
  json step = {{"op", "value"},
               {"root", static_cast<int>(root)},
               {"view", static_cast<int>(view)},
               {"key", key},
               {"name", name},
               {"previous", nullptr}};
  if (hive_->QueryValue(root, key, view, name, &previous) == kErrorSuccess) {
    step["previous"] = {{"type", previous.type}, {"data", HexText(previous.data)}};
  }
  if (!Step(step, error)) return false;
  long rc = hive_->SetValue(root, key, view, name, type, data);
  if (rc != kErrorSuccess) {
    *error =
        "the value " + name + " of " + key + " cannot be set (error " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

bool InstallTransaction::DeleteValue(RegRoot root, RegView view, const std::string& key,
                                     const std::string& name, std::string* error) {
  RegValue previous;
  // A value that does not exist, or cannot be read, needs no step and counts as already removed.
  if (hive_->QueryValue(root, key, view, name, &previous) != kErrorSuccess) return true;
  if (!Step({{"op", "value"},
             {"root", static_cast<int>(root)},
             {"view", static_cast<int>(view)},
             {"key", key},
             {"name", name},
             {"previous", {{"type", previous.type}, {"data", HexText(previous.data)}}}},
            error)) {
    return false;
  }
  if (hive_->DeleteValue(root, key, view, name) != kErrorSuccess) {
    *error = "the value " + name + " of " + key + " cannot be removed";
    return false;
  }
  return true;
}

// The commit entry decides the outcome: once it is in the journal, recovery completes the work
// instead of rolling back. done_ stops the destructor's rollback, and committed_ makes the
// destructor call Complete if the caller does not.
bool InstallTransaction::Commit(const CommitWork& work, std::string* error) {
  if (!journal_->Commit(WorkToJson(work), error)) return false;
  done_ = true;
  committed_ = work;
  return true;
}

// Applies the committed work before deleting the work folder, so the journal's commit entry
// outlasts any crash during CompleteWork. A second call does nothing because committed_ is reset.
void InstallTransaction::Complete() {
  if (!committed_) return;
  CompleteWork(*committed_, *hive_);
  committed_.reset();
  journal_.reset();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

// Undoes this object's steps in reverse, then deletes the work folder with its journal, staged
// files and backups. done_ is set first so that the destructor does not roll back a second time.
void InstallTransaction::Rollback(const StepReporter& report) {
  done_ = true;
  UndoAll(steps_, *hive_, report);
  journal_.reset();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

// Used by both Complete and RecoverInterrupted, so every part tolerates repetition: records are
// overwritten, values set again, and removing missing files, folders, keys or values changes
// nothing. Failures are ignored throughout. Records are saved first, then one registry batch
// rewrites and removes Uninstall entries, then a second batch handles the files, keys and folders
// of forgotten products.
void CompleteWork(const CommitWork& work, RegistryHive& hive) {
  std::error_code ec;
  // Records first, each on the disk before its entry; the entries in one batch after them.
  for (const auto& record : work.save) {
    std::string error;
    SaveRecord(record, &error);
  }
  bool batch = hive.BeginBatch();
  for (const auto& record : work.save) {
    std::string key = kUninstallKey + record.product_code;
    std::vector<RegValue> old;
    hive.EnumValues(record.uninstall_root(), key, record.uninstall_view, &old);
    // Values of the old entry that the new record no longer lists are deleted, with names matched
    // regardless of case; the rest are overwritten by the loop below.
    for (const auto& v : old) {
      bool kept =
          std::any_of(record.uninstall_entry.begin(), record.uninstall_entry.end(),
                      [&](const EntryValue& e) { return EqualsIgnoreCase(e.name, v.name); });
      if (!kept) hive.DeleteValue(record.uninstall_root(), key, record.uninstall_view, v.name);
    }
    for (const auto& v : record.uninstall_entry) {
      hive.SetValue(record.uninstall_root(), key, record.uninstall_view, v.name, v.type, v.data);
    }
  }
  // Each forgotten product loses every value of its entry, and the entry key goes once it is
  // empty.
  for (const auto& record : work.forget) {
    std::string key = kUninstallKey + record.product_code;
    std::vector<RegValue> values;
    hive.EnumValues(record.uninstall_root(), key, record.uninstall_view, &values);
    for (const auto& v : values) {
      hive.DeleteValue(record.uninstall_root(), key, record.uninstall_view, v.name);
    }
    if (KeyIsEmpty(hive, record.uninstall_root(), record.uninstall_view, key)) {
      hive.DeleteKey(record.uninstall_root(), key, record.uninstall_view);
    }
  }
  // The entries go before the records: no entry without a record.
  if (batch) hive.CommitBatch();
  batch = hive.BeginBatch();
  for (const auto& record : work.forget) {
    // A product whose code is also in save keeps its record file, cached package and product
    // folder.
    bool saved_again = std::any_of(work.save.begin(), work.save.end(), [&](const InstallRecord& r) {
      return r.product_code == record.product_code;
    });
    if (!saved_again) {
      fs::remove(RecordPath(record.product_code), ec);
      fs::remove(CachedPackagePath(record.product_code), ec);
      fs::remove_all(ProductFolder(record.product_code), ec);
    }
    // Deepest first, so that a parent is empty by the time its turn comes.
    std::vector<RecordedKey> keys = record.keys;
    // A subkey's path is longer than its parent's, so sorting by length puts children first;
    // stable_sort keeps the recorded order among equal lengths.
    std::stable_sort(keys.begin(), keys.end(), [](const RecordedKey& a, const RecordedKey& b) {
      return a.key.size() > b.key.size();
    });
    for (const auto& k : keys) {
      // Only empty keys go, so a key that still holds values or subkeys from elsewhere is kept.
      if (KeyIsEmpty(hive, k.root, k.view, k.key)) hive.DeleteKey(k.root, k.key, k.view);
    }
    std::vector<std::string> folders = record.folders;
    // Sorted by length for the same reason as the keys; a folder that still has contents stays.
    std::stable_sort(
        folders.begin(), folders.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& folder : folders) fs::remove(folder, ec);  // only when empty
  }
  if (batch) hive.CommitBatch();
}

// Intended for the start of a run. A tx- folder whose journal holds a commit that converts is
// completed; any other tx- folder is rolled back from its journaled steps; staging-, rollback- and
// .lw- entries are only removed. Each entry found is logged and then deleted.
void RecoverInterrupted(RegistryHive& hive, const std::function<void(const std::string&)>& log) {
  std::error_code ec;
  std::vector<fs::path> stale;
  // A missing Installer folder sets ec and the loop runs zero times.
  for (const auto& entry : fs::directory_iterator(InstallerFolder(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("tx-", 0) == 0 || name.rfind("staging-", 0) == 0 ||
        name.rfind("rollback-", 0) == 0 || name.find(".lw-") != std::string::npos) {
      stale.push_back(entry.path());
    }
  }
  // Sorting by path handles the entries in name order, so the log lists them in a fixed order.
  std::sort(stale.begin(), stale.end());
  for (const auto& path : stale) {
    if (path.filename().string().rfind("tx-", 0) == 0) {
      JournalContents journal = ReadJournal(path / "journal");
      CommitWork work;
      // A journal without a commit, or one whose commit does not convert back into records, counts
      // as unfinished and is undone.
      if (journal.commit && WorkFromJson(*journal.commit, &work)) {
        CompleteWork(work, hive);
        log("Completed the interrupted transaction " + path.filename().string());
      } else {
        UndoAll(journal.steps, hive, nullptr);
        log("Rolled back the interrupted transaction " + path.filename().string() + " (" +
            std::to_string(journal.steps.size()) + " steps)");
      }
    } else {
      log("Removed stale " + path.string());
    }
    fs::remove_all(path, ec);
  }
}

}  // namespace launchweave::platform::msi
