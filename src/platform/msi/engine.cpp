#include "platform/msi/engine.h"

#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/msi/cabinet.h"
#include "platform/msi/install_plan.h"
#include "platform/msi/install_record.h"
#include "platform/msi/install_transaction.h"
#include "platform/msi/package.h"
#include "platform/text.h"

namespace launchweave::platform::msi {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

uint32_t Fail(Session& session, uint32_t code, const std::string& why) {
  session.Error(why);
  session.Verbose("Return value %u: %s", code, why.c_str());
  return code;
}

uint32_t Cancelled(Session& session) {
  session.Verbose("The installation was cancelled; changes were rolled back (return value 1602)");
  return kInstallUserExit;
}

// A private folder under the installer folder, removed with the object.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& prefix) {
    std::error_code ec;
    fs::create_directories(InstallerFolder(), ec);
    std::string pattern = (InstallerFolder() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~WorkFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool IsMaintenance(const PropertyMap& command) {
  auto reinstall = command.find("REINSTALL");
  auto maintenance = command.find("_IsMaintenance");
  return (reinstall != command.end() && !reinstall->second.empty()) ||
         (maintenance != command.end() && EqualsIgnoreCase(maintenance->second, "Repair"));
}

bool WantsRestart(const PropertyMap& properties, const std::vector<std::string>& actions) {
  auto reboot = properties.find("REBOOT");
  if (reboot != properties.end() && !reboot->second.empty() &&
      (reboot->second[0] == 'F' || reboot->second[0] == 'f')) {
    return true;
  }
  return std::any_of(actions.begin(), actions.end(), [](const std::string& a) {
    return a == "ScheduleReboot" || a == "ForceReboot";
  });
}

std::string ValueId(RegRoot root, RegView view, const std::string& key, const std::string& name) {
  return std::to_string(static_cast<int>(root)) + "|" + std::to_string(static_cast<int>(view)) +
         "|" + AsciiLower(key) + "|" + AsciiLower(name);
}

// Extracts every planned file into the staging folder, cabinet by cabinet.
bool StageFiles(Session& session, Package& package, const fs::path& package_path,
                const std::vector<MediaRow>& media, const InstallPlan& plan,
                const fs::path& staging, std::map<std::string, fs::path>* staged,
                std::string* error) {
  std::vector<MediaRow> disks = media;
  std::sort(disks.begin(), disks.end(),
            [](const MediaRow& a, const MediaRow& b) { return a.last_sequence < b.last_sequence; });
  std::map<size_t, std::map<std::string, CabinetEntry>> by_disk;
  int index = 0;
  for (const auto& file : plan.files) {
    auto disk = std::find_if(disks.begin(), disks.end(),
                             [&](const MediaRow& m) { return file.sequence <= m.last_sequence; });
    if (disk == disks.end() || disk->cabinet.empty()) {
      *error = "file " + file.key + " is not in any cabinet of the package";
      return false;
    }
    fs::path target = staging / ("f" + std::to_string(index++));
    by_disk[static_cast<size_t>(disk - disks.begin())][file.key] = {target, file.size};
    (*staged)[file.key] = target;
  }
  for (const auto& [disk_index, wanted] : by_disk) {
    const std::string& cabinet = disks[disk_index].cabinet;
    session.Verbose("Extracting %zu files from cabinet %s", wanted.size(), cabinet.c_str());
    bool extracted = false;
    if (cabinet[0] == '#') {
      extracted = package.ReadStream(
          cabinet.substr(1),
          [&](GInputStream* in) { return ExtractCabinet(in, wanted, staging, error); }, error);
    } else if (!IsSafeName(cabinet)) {
      *error = "the name is not a file beside the package";
    } else {
      extracted = ExtractCabinetFile(package_path.parent_path() / cabinet, wanted, staging, error);
    }
    if (!extracted) {
      *error = "cabinet " + cabinet + ": " + *error;
      return false;
    }
  }
  return true;
}

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return FormatString("%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// Removes what a record names, inside a transaction, keeping the files and values in keep_*
// (a newer version's); with report_progress one tick per file and value. Returns false when the
// session was cancelled or a removal failed.
bool RemoveRecorded(Session& session, InstallTransaction& tx, const InstallRecord& record,
                    const std::set<std::string>& keep_files,
                    const std::set<std::string>& keep_values, bool remove_uninstall_key,
                    bool report_progress, RegistryHive& hive, std::string* error) {
  if (!session.ActionStart("RemoveFiles", "Removing files")) return false;
  for (const auto& file : record.files) {
    if (keep_files.count(file) != 0) continue;
    if (!session.ActionData("File: " + file)) return false;
    if (!tx.DeleteFile(file, error)) return false;
    if (report_progress && !session.ProgressReport(1)) return false;
  }
  if (!session.ActionStart("RemoveRegistryValues", "Removing system registry values")) return false;
  for (const auto& v : record.values) {
    if (keep_values.count(ValueId(v.key.root, v.key.view, v.key.key, v.name)) != 0) continue;
    if (!tx.DeleteValue(v.key.root, v.key.view, v.key.key, v.name)) {
      *error = "the value " + v.name + " of " + v.key.key + " cannot be removed";
      return false;
    }
    if (report_progress && !session.ProgressReport(1)) return false;
  }
  if (remove_uninstall_key) {
    if (!session.ActionStart("UnpublishProduct", "Unpublishing product information")) return false;
    std::string key = kUninstallKey + record.product_code;
    std::vector<RegValue> values;
    hive.EnumValues(RegRoot::kLocalMachine, key, record.uninstall_view, &values);
    for (const auto& v : values) {
      if (!tx.DeleteValue(RegRoot::kLocalMachine, record.uninstall_view, key, v.name)) {
        *error = "the Uninstall entry of " + record.product_code + " cannot be removed";
        return false;
      }
    }
  }
  return true;
}

// After a committed removal: the keys and folders the product created, when now empty.
void RemoveEmptyContainers(const InstallRecord& record, RegistryHive& hive, bool uninstall_key) {
  auto empty_key = [&](RegRoot root, RegView view, const std::string& key) {
    std::vector<RegValue> values;
    std::vector<std::string> subkeys;
    return hive.EnumValues(root, key, view, &values) == kErrorSuccess && values.empty() &&
           hive.EnumSubkeys(root, key, view, &subkeys) == kErrorSuccess && subkeys.empty();
  };
  if (uninstall_key) {
    std::string key = kUninstallKey + record.product_code;
    if (empty_key(RegRoot::kLocalMachine, record.uninstall_view, key)) {
      hive.DeleteKey(RegRoot::kLocalMachine, key, record.uninstall_view);
    }
  }
  // Deepest first, so that a parent is empty by the time its turn comes.
  std::vector<RecordedKey> keys = record.keys;
  std::stable_sort(keys.begin(), keys.end(), [](const RecordedKey& a, const RecordedKey& b) {
    return a.key.size() > b.key.size();
  });
  for (const auto& k : keys) {
    if (empty_key(k.root, k.view, k.key)) hive.DeleteKey(k.root, k.key, k.view);
  }
  std::vector<std::string> folders = record.folders;
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::error_code ec;
  for (const auto& folder : folders) fs::remove(folder, ec);
}

void ForgetProduct(const std::string& product_code) {
  std::error_code ec;
  fs::remove(RecordPath(product_code), ec);
  fs::remove(CachedPackagePath(product_code), ec);
}

void AppendUnique(std::vector<std::string>* to, const std::vector<std::string>& from) {
  for (const auto& item : from) {
    if (std::find(to->begin(), to->end(), item) == to->end()) to->push_back(item);
  }
}

uint32_t RunInstall(Session& session, const fs::path& package_path, const std::string& command_line,
                    bool from_cache) {
  session.Verbose("Installing package %s, command line: %s", package_path.c_str(),
                  command_line.c_str());
  PropertyMap command;
  std::string error;
  if (!ParsePropertyAssignments(command_line, &command, &error)) {
    return Fail(session, kInvalidCommandLine, "invalid command line: " + error);
  }
  std::error_code ec;
  if (!fs::is_regular_file(package_path, ec)) {
    return Fail(session, kInstallPackageOpenFailed,
                "the package " + package_path.string() + " cannot be opened");
  }
  auto package = Package::Open(package_path, &error);
  if (!package) {
    return Fail(session, kInstallPackageInvalid,
                "the package " + package_path.string() + " is not valid: " + error);
  }
  // Applied transforms are recorded by full path, so that a repair from the cached package finds
  // them where they were.
  std::string applied_transforms;
  auto transforms = command.find("TRANSFORMS");
  if (transforms != command.end()) {
    std::string list = transforms->second;
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      std::string name = list.substr(start, end - start);
      start = end + 1;
      if (name.empty()) continue;
      if (name[0] == ':' || name[0] == '@' || name[0] == '|') name = name.substr(1);
      fs::path path =
          fs::path(name).is_absolute() ? fs::path(name) : package_path.parent_path() / name;
      if (!fs::is_regular_file(path, ec)) {
        session.Verbose("Transform %s not found; skipped", path.c_str());
        continue;
      }
      if (!package->ApplyTransform(path, &error)) {
        return Fail(session, kInstallFailure,
                    "the transform " + path.string() + " cannot be applied: " + error);
      }
      session.Verbose("Applied transform %s", path.c_str());
      fs::path full = fs::absolute(path, ec).lexically_normal();
      applied_transforms += (applied_transforms.empty() ? "" : ";") + full.string();
    }
  }

  PropertyMap properties = package->Properties();
  // The machine as conditions see it: the emulated Windows 10 (6.3 to Windows Installer), 64-bit.
  properties.emplace("VersionNT", "603");
  properties.emplace("VersionNT64", "603");
  auto product_code = NormalizeProductCode(properties["ProductCode"]);
  if (!product_code) {
    return Fail(session, kInstallPackageInvalid, "the package has no valid ProductCode");
  }
  bool busy = false;
  auto lock = InstallLock::TryAcquire(&busy, &error);
  if (!lock) return Fail(session, busy ? kInstallAlreadyRunning : kInstallFailure, error);

  InstallRecord previous;
  bool installed = LoadRecord(*product_code, &previous, &error);
  bool maintenance = IsMaintenance(command) || from_cache;
  if (installed && !maintenance) {
    return Fail(session, kProductVersion,
                "another version of this product is already installed: " + *product_code);
  }
  // A repair puts files where the first install put them: its assignments come first.
  PropertyMap recorded;
  if (installed) ParsePropertyAssignments(previous.command_line, &recorded, &error);
  PropertyMap effective_command = recorded;
  for (const auto& [name, value] : command) {
    if (name != "REINSTALL" && name != "REINSTALLMODE" && name != "_IsMaintenance") {
      effective_command[name] = value;
    }
  }
  if (applied_transforms.empty()) {
    effective_command.erase("TRANSFORMS");
  } else {
    effective_command["TRANSFORMS"] = applied_transforms;
  }
  for (const auto& [name, value] : effective_command) properties[name] = value;
  if (installed) properties["Installed"] = "1";

  PackageTables tables;
  std::vector<MediaRow> media;
  std::vector<std::string> actions;
  std::vector<UpgradeRow> upgrades;
  std::vector<LaunchConditionRow> conditions;
  if (!package->Directories(&tables.directories, &error) ||
      !package->Components(&tables.components, &error) || !package->Files(&tables.files, &error) ||
      !package->Registry(&tables.registry, &error) || !package->Media(&media, &error) ||
      !package->ExecuteSequence(&actions, &error) || !package->Upgrades(&upgrades, &error) ||
      !package->LaunchConditions(&conditions, &error)) {
    return Fail(session, kInstallFailure, error);
  }

  // Related products: their codes go into the rows' action properties; those of rows that are
  // not for detection only are replaced by this install (a major upgrade).
  std::vector<InstallRecord> replaced;
  for (const auto& other : LoadAllRecords()) {
    if (other.product_code == *product_code) continue;
    bool replace = false;
    for (const auto& row : upgrades) {
      if (!UpgradeMatches(row, other.upgrade_code, other.product_version)) continue;
      if (!row.action_property.empty()) {
        std::string& found = properties[row.action_property];
        found += (found.empty() ? "" : ";") + other.product_code;
      }
      if ((row.attributes & 0x2) == 0) replace = true;
    }
    if (replace) replaced.push_back(other);
  }
  for (const auto& c : conditions) {
    auto holds = EvaluateCondition(c.condition, properties);
    if (!holds) {
      session.Verbose("Launch condition not evaluated: %s", c.condition.c_str());
    } else if (!*holds) {
      return Fail(session, kInstallFailure, "launch condition failed: " + c.description);
    }
  }
  InstallPlan plan;
  if (!BuildInstallPlan(tables, properties, DefaultStandardFolders(), &plan, &error)) {
    return Fail(session, kInstallFailure, error);
  }
  for (const auto& component : plan.skipped_components) {
    session.Verbose("Component %s skipped: its condition is false", component.c_str());
  }
  for (const auto& condition : plan.unevaluated) {
    session.Verbose("Component condition not evaluated, installed: %s", condition.c_str());
  }
  session.Verbose("Product %s %s (%s): %zu files, %lld bytes, %zu registry values",
                  properties["ProductName"].c_str(), properties["ProductVersion"].c_str(),
                  product_code->c_str(), plan.files.size(),
                  static_cast<long long>(plan.total_bytes), plan.registry.size());

  std::string error_hive;
  auto hive = RegistryHive::Default(&error_hive);
  if (!hive) return Fail(session, kInstallFailure, "the registry cannot be opened: " + error_hive);

  // Script generation: one tick per file and value.
  int64_t planned = static_cast<int64_t>(plan.files.size() + plan.registry.size());
  if (!session.ProgressReset(planned)) return Cancelled(session);
  if (!session.ActionStart("InstallValidate", "Validating install")) return Cancelled(session);
  if (!session.ProgressReport(planned)) return Cancelled(session);

  WorkFolder staging("staging");
  WorkFolder backup("rollback");
  if (staging.path().empty() || backup.path().empty()) {
    return Fail(session, kInstallFailure, "no work folder under " + InstallerFolder().string());
  }
  if (!session.ActionStart("InstallInitialize", "Preparing files")) return Cancelled(session);
  std::map<std::string, fs::path> staged;
  if (!StageFiles(session, *package, package_path, media, plan, staging.path(), &staged, &error)) {
    return Fail(session, kInstallFailure, error);
  }

  InstallTransaction tx(hive, backup.path());
  InstallRecord record;
  record.product_code = *product_code;
  record.upgrade_code = properties["UpgradeCode"];
  record.product_name = properties["ProductName"];
  record.product_version = properties["ProductVersion"];
  record.manufacturer = properties["Manufacturer"];
  std::string platform = package->Platform();
  record.uninstall_view = platform == "x64" || platform == "Intel64" || platform == "Arm64"
                              ? RegView::k64
                              : RegView::k32;
  for (const auto& [name, value] : effective_command) {
    if (!record.command_line.empty()) record.command_line += " ";
    record.command_line += FormatPropertyAssignment(name, value);
  }

  // Execution: the bytes to copy.
  if (!session.ProgressReset(plan.total_bytes)) return Cancelled(session);
  if (!session.ActionStart("InstallFiles", "Copying new files")) return Cancelled(session);
  if (!session.ProgressActionInfo(1)) return Cancelled(session);
  for (const auto& file : plan.files) {
    if (!session.ActionData(
            FormatString("File: %s, Directory: %s, Size: %lld", file.target.filename().c_str(),
                         file.target.parent_path().c_str(), static_cast<long long>(file.size)))) {
      return Cancelled(session);
    }
    if (!tx.CreateFolders(file.target.parent_path(), &record.folders, &error)) {
      return Fail(session, kInstallFailure, error);
    }
    bool copied = tx.CopyFile(
        staged.at(file.key), file.target,
        [&](int64_t bytes) { return session.ProgressReport(bytes); }, &error);
    if (session.cancelled()) return Cancelled(session);
    if (!copied) return Fail(session, kInstallFailure, error);
    record.files.push_back(file.target.string());
  }

  if (!session.ActionStart("WriteRegistryValues", "Writing system registry values")) {
    return Cancelled(session);
  }
  for (const auto& value : plan.registry) {
    bool ok = value.data.key_only
                  ? tx.CreateKey(value.root, value.view, value.key, &record.keys, &error)
                  : tx.SetValue(value.root, value.view, value.key, value.name, value.data.type,
                                value.data.data, &record.keys, &error);
    if (!ok) return Fail(session, kInstallFailure, error);
    if (!value.data.key_only)
      record.values.push_back({{value.root, value.view, value.key}, value.name});
    if (!session.ActionData("Key: " + value.key + ", Name: " + value.name))
      return Cancelled(session);
  }

  if (!session.ActionStart("RegisterProduct", "Registering product")) return Cancelled(session);
  std::string uninstall = kUninstallKey + *product_code;
  auto set_text = [&](const char* name, const std::string& text, uint32_t type) {
    return tx.SetValue(RegRoot::kLocalMachine, record.uninstall_view, uninstall, name, type,
                       RegStringData(text), nullptr, &error);
  };
  int64_t kilobytes = (plan.total_bytes + 1023) / 1024;
  bool registered =
      set_text("DisplayName", record.product_name, kRegSz) &&
      set_text("DisplayVersion", record.product_version, kRegSz) &&
      set_text("Publisher", record.manufacturer, kRegSz) &&
      set_text("InstallLocation", plan.install_location.string(), kRegSz) &&
      set_text("InstallDate", Today(), kRegSz) &&
      set_text("UninstallString", "MsiExec.exe /X" + *product_code, kRegExpandSz) &&
      set_text("ModifyPath", "MsiExec.exe /I" + *product_code, kRegExpandSz) &&
      tx.SetValue(RegRoot::kLocalMachine, record.uninstall_view, uninstall, "WindowsInstaller",
                  kRegDword, RegDwordData(1), nullptr, &error) &&
      tx.SetValue(RegRoot::kLocalMachine, record.uninstall_view, uninstall, "EstimatedSize",
                  kRegDword, RegDwordData(static_cast<uint32_t>(kilobytes)), nullptr, &error);
  if (!registered) return Fail(session, kInstallFailure, error);

  if (installed) {
    // A repair keeps what the earlier install recorded, so that removal still finds it all.
    AppendUnique(&record.files, previous.files);
    AppendUnique(&record.folders, previous.folders);
    for (const auto& k : previous.keys) {
      bool known = std::any_of(record.keys.begin(), record.keys.end(), [&](const RecordedKey& r) {
        return r.root == k.root && r.view == k.view && EqualsIgnoreCase(r.key, k.key);
      });
      if (!known) record.keys.push_back(k);
    }
    for (const auto& v : previous.values) {
      bool known =
          std::any_of(record.values.begin(), record.values.end(), [&](const RecordedValue& r) {
            return ValueId(r.key.root, r.key.view, r.key.key, r.name) ==
                   ValueId(v.key.root, v.key.view, v.key.key, v.name);
          });
      if (!known) record.values.push_back(v);
    }
  }

  if (!replaced.empty()) {
    std::set<std::string> keep_files(record.files.begin(), record.files.end());
    std::set<std::string> keep_values;
    for (const auto& v : record.values) {
      keep_values.insert(ValueId(v.key.root, v.key.view, v.key.key, v.name));
    }
    for (const auto& old : replaced) {
      // Folders and keys the older version created now belong to this one too.
      AppendUnique(&record.folders, old.folders);
      for (const auto& k : old.keys) {
        bool known = std::any_of(record.keys.begin(), record.keys.end(), [&](const RecordedKey& r) {
          return r.root == k.root && r.view == k.view && EqualsIgnoreCase(r.key, k.key);
        });
        if (!known) record.keys.push_back(k);
      }
      session.Verbose("Removing the earlier version %s of %s", old.product_version.c_str(),
                      old.product_code.c_str());
      if (!RemoveRecorded(session, tx, old, keep_files, keep_values, true, false, *hive, &error)) {
        if (session.cancelled()) return Cancelled(session);
        return Fail(session, kInstallFailure, error);
      }
    }
  }

  if (!from_cache) {
    std::ifstream in(package_path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) {
      return Fail(session, kInstallFailure, "the package cannot be cached");
    }
    if (!tx.WriteSmallFile(CachedPackagePath(*product_code), content, &error)) {
      return Fail(session, kInstallFailure, error);
    }
  }
  if (!session.ActionStart("InstallFinalize", "Finishing")) return Cancelled(session);
  if (!SaveRecord(record, &error)) return Fail(session, kInstallFailure, error);
  tx.Commit();
  for (const auto& old : replaced) {
    RemoveEmptyContainers(old, *hive, true);
    ForgetProduct(old.product_code);
  }

  bool restart = WantsRestart(properties, actions);
  session.Verbose("Product %s installed%s", product_code->c_str(),
                  restart ? "; a restart is required" : "");
  return restart ? kSuccessRebootRequired : kSuccess;
}

}  // namespace

uint32_t InstallPackage(Session& session, const std::string& package_path,
                        const std::string& command_line) {
  return RunInstall(session, package_path, command_line, false);
}

uint32_t RepairProduct(Session& session, const std::string& product_code) {
  auto code = NormalizeProductCode(product_code);
  InstallRecord record;
  std::string error;
  if (!code || !LoadRecord(*code, &record, &error)) {
    return Fail(session, kUnknownProduct, "the product " + product_code + " is not installed");
  }
  session.Verbose("Repairing %s from %s", code->c_str(), CachedPackagePath(*code).c_str());
  return RunInstall(session, CachedPackagePath(*code), record.command_line, true);
}

uint32_t RemoveProduct(Session& session, const std::string& product_code) {
  session.Verbose("Removing product %s", product_code.c_str());
  auto code = NormalizeProductCode(product_code);
  std::string error;
  bool busy = false;
  auto lock = InstallLock::TryAcquire(&busy, &error);
  if (!lock) return Fail(session, busy ? kInstallAlreadyRunning : kInstallFailure, error);
  InstallRecord record;
  if (!code || !LoadRecord(*code, &record, &error)) {
    return Fail(session, kUnknownProduct, "the product " + product_code + " is not installed");
  }
  std::string error_hive;
  auto hive = RegistryHive::Default(&error_hive);
  if (!hive) return Fail(session, kInstallFailure, "the registry cannot be opened: " + error_hive);
  WorkFolder backup("rollback");
  if (backup.path().empty()) return Fail(session, kInstallFailure, "no work folder");

  int64_t total = static_cast<int64_t>(record.files.size() + record.values.size());
  if (!session.ProgressReset(total)) return Cancelled(session);
  if (!session.ActionStart("InstallValidate", "Validating install")) return Cancelled(session);
  if (!session.ProgressReset(total)) return Cancelled(session);
  InstallTransaction tx(hive, backup.path());
  if (!RemoveRecorded(session, tx, record, {}, {}, true, true, *hive, &error)) {
    if (session.cancelled()) return Cancelled(session);
    return Fail(session, kInstallFailure, error);
  }
  if (!session.ActionStart("InstallFinalize", "Finishing")) return Cancelled(session);
  tx.Commit();
  RemoveEmptyContainers(record, *hive, true);
  ForgetProduct(*code);
  session.Verbose("Product %s removed", code->c_str());
  return kSuccess;
}

}  // namespace launchweave::platform::msi
