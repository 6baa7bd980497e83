/*
 * Installs, repairs and removes Windows Installer packages on this system. Each operation runs
 * under the install lock and inside an InstallTransaction that rolls back on failure. RunInstall
 * parses the command line, opens the package, applies transforms and builds the property map. It
 * then reads the tables and walks the execute sequence, which changes nothing on the machine. Next
 * it builds a plan, stages and hash-checks the files, and puts files, folders, registry values,
 * INI entries, environment strings, shortcuts and the cached package in place before committing an
 * InstallRecord. RemoveRecorded undoes a record for removals, dropped features and major upgrades,
 * sparing what KeptItems says others hold. Failures travel up as a Failure and are reported once,
 * in Locked.
 */
#include "platform/msi/engine.h"

#include <fnmatch.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/msi/cabinet.h"
#include "platform/msi/custom_action.h"
#include "platform/msi/desktop_entry.h"
#include "platform/msi/durable_file.h"
#include "platform/msi/environment_value.h"
#include "platform/msi/features.h"
#include "platform/msi/ini_file.h"
#include "platform/msi/install_plan.h"
#include "platform/msi/install_record.h"
#include "platform/msi/install_transaction.h"
#include "platform/msi/known_folders.h"
#include "platform/msi/package.h"
#include "platform/msi/staged_file_checker.h"
#include "platform/msi/transform.h"
#include "platform/state_root.h"
#include "platform/text.h"

namespace launchweave::platform::msi {
namespace {

namespace fs = std::filesystem;

// The registry key that holds system-wide environment strings. EnvironmentKey chooses between it
// and the per-user key below.
constexpr const char* kSystemEnvironment =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const char* kUserEnvironment = "Environment";

// The failure of an operation: its code and why, logged once by Finish.
struct Failure {
  uint32_t code = kSuccess;
  std::string why;
  // True for any code other than kSuccess, including kSuccessRebootRequired. RunInstall uses that
  // code to carry a restart request out, and InstallPackage and RepairProduct turn it back into
  // success.
  explicit operator bool() const { return code != kSuccess; }
};

Failure Fail(uint32_t code, std::string why) { return {code, std::move(why)}; }

uint32_t Report(Session& session, const Failure& failure) {
  // A cancel is logged only as a verbose line, not as an error; every other code is logged both
  // ways.
  if (failure.code == kInstallUserExit) {
    session.Verbose("The installation was cancelled; changes were rolled back (return value 1602)");
    return kInstallUserExit;
  }
  session.Error(failure.why);
  session.Verbose("Return value %u: %s", failure.code, failure.why.c_str());
  return failure.code;
}

// Returned wherever a Session call returns false, which this code treats as the user cancelling.
Failure Cancelled() { return {kInstallUserExit, "cancelled"}; }

// Undoes an uncommitted transaction, reporting each step as the rollback's action data.
void RollBack(Session& session, std::unique_ptr<InstallTransaction>& tx) {
  // A null transaction has already been committed or rolled back. Resetting it afterwards makes a
  // second call do nothing.
  if (!tx) return;
  session.ActionStart("Rollback", "Rolling back action:");
  tx->Rollback([&](const std::string& step) { session.ActionData(step); });
  tx.reset();
}

// A missing property gives an empty string, so callers treat absent and empty the same way.
std::string Get(const PropertyMap& properties, const std::string& name) {
  auto it = properties.find(name);
  return it == properties.end() ? std::string() : it->second;
}

// Any of these properties set, or _IsMaintenance equal to Repair, makes a run on an installed
// product maintenance rather than a kProductVersion failure.
bool IsMaintenanceRequest(const PropertyMap& command) {
  return !Get(command, "REINSTALL").empty() ||
         EqualsIgnoreCase(Get(command, "_IsMaintenance"), "Repair") ||
         !Get(command, "ADDLOCAL").empty() || !Get(command, "ADDSOURCE").empty() ||
         !Get(command, "ADDDEFAULT").empty() || !Get(command, "REMOVE").empty();
}

// Key and name are lowercased, so "Software\Foo" and "software\foo" give the same id, as registry
// names match without regard to case.
std::string ValueId(RegRoot root, RegView view, const std::string& key, const std::string& name) {
  return std::to_string(static_cast<int>(root)) + "|" + std::to_string(static_cast<int>(view)) +
         "|" + AsciiLower(key) + "|" + AsciiLower(name);
}

// An eight-digit local date, year then month then day, zero-padded. tm_year counts from 1900 and
// tm_mon from zero, hence the offsets.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return FormatString("%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// Registry writes that reach the disk together (one flush, not one per value); the journal
// already has each step, so a batch cut short by a crash is undone like any other.
class HiveBatch {
 public:
  // open_ records whether BeginBatch succeeded. The destructor commits a batch still open after an
  // early return and ignores the result. Commit reports the result once and closes the batch.
  explicit HiveBatch(RegistryHive& hive) : hive_(hive), open_(hive.BeginBatch()) {}
  ~HiveBatch() {
    if (open_) hive_.CommitBatch();
  }
  HiveBatch(const HiveBatch&) = delete;
  HiveBatch& operator=(const HiveBatch&) = delete;
  // false when the writes could not be committed.
  bool Commit() {
    if (!open_) return true;
    open_ = false;
    return hive_.CommitBatch();
  }

 private:
  RegistryHive& hive_;
  bool open_;
};

// The items of other installed products: what a removal must leave in place.
struct KeptItems {
  // Each set holds ids in the form its writer builds: file paths as stored, ValueId for values,
  // IniId for INI entries, and "*" (system only) plus the lowercased name, "|" and the part for
  // environment strings.
  std::set<std::string> files;
  std::set<std::string> values;
  std::set<std::string> ini;  // path|section|key|value
  std::set<std::string> environment;
};

std::string IniId(const std::string& path, const std::string& section, const std::string& key,
                  const std::string& value) {
  // The path and value keep their case; the section and key are lowercased, as INI lookups ignore
  // case.
  return path + "|" + AsciiLower(section) + "|" + AsciiLower(key) + "|" + value;
}

void AddKept(const InstallRecord& r, KeptItems* kept) {
  // Permanent files count as held as well as ordinary ones, so a product sharing a file with a
  // permanent component never removes it.
  kept->files.insert(r.files.begin(), r.files.end());
  kept->files.insert(r.permanent_files.begin(), r.permanent_files.end());
  for (const auto& v : r.values)
    kept->values.insert(ValueId(v.key.root, v.key.view, v.key.key, v.name));
  for (const auto& i : r.ini_entries) kept->ini.insert(IniId(i.path, i.section, i.key, i.value));
  for (const auto& e : r.environment) {
    // Built by appending: GCC 12 at -O3 warns (-Wrestrict) on literal + temporary.
    std::string id = e.system ? "*" : "";
    id += AsciiLower(e.name);
    id += '|';
    id += e.part;
    kept->environment.insert(std::move(id));
  }
}

// Everything other installed products (not those named in skip) hold.
KeptItems ItemsOfOthers(const std::set<std::string>& skip) {
  KeptItems kept;
  // Reads every record through LoadAllRecords on each call.
  for (const auto& r : LoadAllRecords()) {
    if (skip.count(r.product_code) == 0) AddKept(r, &kept);
  }
  return kept;
}

std::vector<fs::path> Glob(const fs::path& folder, const std::string& pattern) {
  std::vector<fs::path> matches;
  std::error_code ec;
  // The error_code overloads never throw: a folder that cannot be read gives no matches. The list
  // is sorted so deletions happen in a fixed order.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec) && !entry.is_symlink(ec)) continue;
    // Windows matches without regard to case.
    if (fnmatch(pattern.c_str(), entry.path().filename().c_str(), FNM_CASEFOLD) == 0) {
      matches.push_back(entry.path());
    }
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

std::string ReadSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file is read in binary; an unreadable file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

RecordedKey EnvironmentKey(bool system) {
  // System strings live under the local machine, user strings under the current user, both in the
  // 64-bit view.
  return system ? RecordedKey{RegRoot::kLocalMachine, RegView::k64, kSystemEnvironment}
                : RecordedKey{RegRoot::kCurrentUser, RegView::k64, kUserEnvironment};
}

// Takes away what a record names, inside a transaction, except what others still hold (and what
// permanent components own). With report_progress one tick per file and value.
Failure RemoveRecorded(Session& session, InstallTransaction& tx, const InstallRecord& record,
                       const KeptItems& kept, bool report_progress, RegistryHive& hive) {
  std::string error;
  // Files of permanent components are never removed by this function, even when no other product
  // holds them.
  std::set<std::string> permanent(record.permanent_files.begin(), record.permanent_files.end());
  if (!session.ActionStart("RemoveFiles", "Removing files")) return Cancelled();
  // Patterns are matched when the removal runs, so files that appeared after the install are
  // deleted too, unless another product holds them.
  for (const auto& r : record.removals) {
    if (!r.pattern) continue;
    for (const auto& file : Glob(r.folder, *r.pattern)) {
      if (kept.files.count(file.string()) != 0) continue;
      if (!tx.DeleteFile(file, &error)) return Fail(kInstallFailure, error);
    }
  }
  for (const auto& file : record.files) {
    if (kept.files.count(file) != 0 || permanent.count(file) != 0) continue;
    if (!session.ActionData("File: " + file)) return Cancelled();
    if (!tx.DeleteFile(file, &error)) return Fail(kInstallFailure, error);
    if (report_progress && !session.ProgressReport(1)) return Cancelled();
  }
  // Folder rows come after the file deletions so a folder those deletions emptied can go.
  for (const auto& r : record.removals) {
    if (!r.pattern && !tx.RemoveFolderIfEmpty(r.folder, &error)) {
      return Fail(kInstallFailure, error);
    }
  }
  if (!session.ActionStart("RemoveIniValues", "Removing INI file entries")) return Cancelled();
  // Entries are grouped by file so that each INI file is read once, reverted entry by entry, and
  // written once.
  std::map<std::string, std::vector<const RecordedIniEntry*>> by_file;
  for (const auto& i : record.ini_entries) {
    if (kept.ini.count(IniId(i.path, i.section, i.key, i.value)) == 0)
      by_file[i.path].push_back(&i);
  }
  for (const auto& [path, entries] : by_file) {
    std::error_code ec;
    // An INI file that is already gone is skipped.
    if (!fs::is_regular_file(path, ec)) continue;
    std::string text = ReadSmallFile(path);
    for (const auto* e : entries) text = RevertIni(text, e->section, e->key, e->value, e->action);
    // A file with no keys left is deleted rather than written back empty.
    bool ok =
        IniHasNoKeys(text) ? tx.DeleteFile(path, &error) : tx.WriteFile(path, text, 0644, &error);
    if (!ok) return Fail(kInstallFailure, error);
  }
  if (!session.ActionStart("RemoveRegistryValues", "Removing system registry values")) {
    return Cancelled();
  }
  // One batch for the registry values and environment strings, committed below. An early return
  // commits it through the destructor.
  HiveBatch batch(hive);
  for (const auto& v : record.values) {
    if (kept.values.count(ValueId(v.key.root, v.key.view, v.key.key, v.name)) != 0) continue;
    if (!tx.DeleteValue(v.key.root, v.key.view, v.key.key, v.name, &error)) {
      return Fail(kInstallFailure, error);
    }
    if (report_progress && !session.ProgressReport(1)) return Cancelled();
  }
  if (!session.ActionStart("RemoveEnvironmentStrings", "Updating environment strings")) {
    return Cancelled();
  }
  for (const auto& e : record.environment) {
    // The id built the same way as in AddKept, so an environment part another product also added
    // stays.
    if (kept.environment.count((e.system ? "*" : "") + AsciiLower(e.name) + "|" + e.part) != 0) {
      continue;
    }
    RecordedKey key = EnvironmentKey(e.system);
    RegValue current;
    // A value missing from the hive is left alone.
    if (hive.QueryValue(key.root, key.key, key.view, e.name, &current) != kErrorSuccess) continue;
    // RevertEnvironment takes out this product's part. nullopt means nothing remains, so the value
    // is deleted; otherwise the rest is written back with the value's existing type.
    auto left = RevertEnvironment(RegDataAsString(current.data), e.part, e.whole);
    bool ok = left ? tx.SetValue(key.root, key.view, key.key, e.name, current.type,
                                 RegStringData(*left), nullptr, &error)
                   : tx.DeleteValue(key.root, key.view, key.key, e.name, &error);
    if (!ok) return Fail(kInstallFailure, error);
  }
  if (!batch.Commit()) return Fail(kInstallFailure, "the registry cannot be written");
  return {};
}

// What the package asks of this install, beyond the plan.
struct Sequenced {
  PropertyMap properties;
  std::map<std::string, fs::path> directories;
  FeatureSelection features;
  std::vector<InstallRecord> replaced;      // major upgrade
  std::vector<std::string> after_finalize;  // actions sequenced after InstallFinalize
  std::set<std::string> named_directories;  // folders made from their parent and a name
  bool restart = false;
};

// installed and previous describe this product code's existing record, if there is one. folders
// holds the standard folders. The tables are read once in RunInstall and shared with RunSequence
// and the plan.
struct RunContext {
  Session& session;
  Package& package;
  fs::path package_path;
  bool installed = false;
  InstallRecord previous;
  std::string product_code;
  FolderMap folders;
  PackageTables tables;
  FeatureTables feature_tables;
};

Failure FindRelatedProducts(RunContext& ctx, const std::vector<UpgradeRow>& upgrades,
                            Sequenced* s) {
  // Codes of related products go into the rows' action properties; those of rows that are not
  // for detection only are replaced by this install.
  for (const auto& other : LoadAllRecords()) {
    if (other.product_code == ctx.product_code) continue;
    bool replace = false;
    for (const auto& row : upgrades) {
      if (!UpgradeMatches(row, other.upgrade_code, other.product_version)) continue;
      if (!row.action_property.empty()) {
        std::string& found = s->properties[row.action_property];
        found += (found.empty() ? "" : ";") + other.product_code;
      }
      // One row without the bit is enough to replace the product, even when a detection-only row
      // also matched it.
      if ((row.attributes & 0x2) == 0) replace = true;
    }
    if (replace) s->replaced.push_back(other);
  }
  return {};
}

Failure LaunchConditions(RunContext& ctx, const std::vector<LaunchConditionRow>& conditions,
                         const Sequenced& s) {
  for (const auto& c : conditions) {
    // Conditions see the properties as they stand at this point in the sequence, including those
    // set by earlier custom actions.
    auto holds = EvaluateCondition(c.condition, s.properties);
    if (!holds) {
      // A condition this engine cannot read stops the install, as a failing one would.
      return Fail(kInstallFailure, "the launch condition cannot be evaluated: " + c.condition);
    }
    if (!*holds) return Fail(kInstallFailure, "launch condition failed: " + c.description);
  }
  ctx.session.Verbose("Launch conditions hold (%zu)", conditions.size());
  return {};
}

Failure CostFinalize(RunContext& ctx, Sequenced* s) {
  std::string error;
  // Directories are resolved again from the current properties, so folder changes made by earlier
  // custom actions take effect.
  s->directories.clear();
  if (!ResolveDirectories(ctx.tables.directories, s->properties, ctx.folders, &s->directories,
                          &error, &s->named_directories)) {
    return Fail(kInstallFailure, error);
  }
  std::optional<std::set<std::string>> before;
  // The earlier features are passed only for an installed product; a first install passes nullopt.
  if (ctx.installed)
    before = std::set<std::string>(ctx.previous.features.begin(), ctx.previous.features.end());
  if (!SelectFeatures(ctx.feature_tables, s->properties, before, &s->features, &error)) {
    return Fail(kInstallFailure, error);
  }
  // Unknown feature names on the command line only produce warnings; the install goes on.
  for (const auto& name : s->features.unknown) {
    ctx.session.Warning("the feature " + name + " named on the command line does not exist");
  }
  std::string list;
  for (const auto& f : s->features.installed) list += (list.empty() ? "" : ", ") + f;
  ctx.session.Verbose("Features to install: %s", list.empty() ? "(none)" : list.c_str());
  return {};
}

// Walks InstallExecuteSequence: conditions, the data-only custom actions, and the standard
// actions that decide what the install does. Nothing on the machine changes here.
Failure RunSequence(RunContext& ctx, Sequenced* s) {
  std::string error;
  std::vector<SequenceRow> sequence;
  std::vector<CustomActionRow> custom_rows;
  std::vector<UpgradeRow> upgrades;
  std::vector<LaunchConditionRow> conditions;
  if (!ctx.package.ExecuteSequence(&sequence, &error) ||
      !ctx.package.CustomActions(&custom_rows, &error) ||
      !ctx.package.Upgrades(&upgrades, &error) ||
      !ctx.package.LaunchConditions(&conditions, &error)) {
    return Fail(kInstallFailure, error);
  }
  if (sequence.empty()) {
    // A package without a sequence: the standard actions in their usual order.
    sequence = {
        {"FindRelatedProducts", "", 25}, {"LaunchConditions", "", 100}, {"CostFinalize", "", 1000}};
  }
  std::map<std::string, const CustomActionRow*> custom;
  // A sequence row whose name is a custom action runs that action instead of being matched against
  // the standard names.
  for (const auto& c : custom_rows) custom[c.action] = &c;
  std::set<std::string> before_features(ctx.previous.features.begin(), ctx.previous.features.end());
  std::set<std::string> before_components;
  for (const auto& c : ctx.previous.components) before_components.insert(c.key);
  // Stays false until CostFinalize has run. Before then, conditions cannot know what this run will
  // do to a feature or component.
  bool costed = false;
  std::map<std::string, std::set<std::string>> features_of;  // component -> features
  for (const auto& fc : ctx.feature_tables.feature_components) {
    features_of[fc.component].insert(fc.feature);
  }
  ConditionContext states;
  // '!' and '?' ask what is installed now, from the previous record: local when installed and
  // present, else absent. '&' and the other kinds ask what this run will do. Before costing the
  // answer is unknown; after costing it is local when the item will be installed, absent when it
  // was present and will go, and unknown otherwise. For example, a component in features A and B,
  // with only B selected, is local.
  states.state = [&](char kind, std::string_view name) -> std::optional<int> {
    std::string key(name);
    bool was = kind == '!' || kind == '&' ? before_features.count(key) != 0
                                          : before_components.count(key) != 0;
    if (kind == '!' || kind == '?') return ctx.installed && was ? kStateLocal : kStateAbsent;
    if (!costed) return kStateUnknown;
    bool will = false;
    if (kind == '&') {
      will = s->features.installed.count(key) != 0;
    } else {
      for (const auto& f : features_of[key]) will = will || s->features.installed.count(f) != 0;
      // all_components installs every component whatever its features.
      will = will || s->features.all_components;
    }
    if (will) return kStateLocal;
    return was ? kStateAbsent : kStateUnknown;
  };

  // Set once InstallFinalize has passed. Later actions are only collected and announced after the
  // commit.
  bool finalized = false;
  for (const auto& row : sequence) {
    // A condition that cannot be evaluated stops the install rather than skipping the action.
    auto holds = EvaluateCondition(row.condition, s->properties, states);
    if (!holds) {
      return Fail(kInstallFailure, "the condition of action " + row.action +
                                       " cannot be evaluated: " + row.condition);
    }
    if (!*holds) {
      ctx.session.Verbose("Skipping action: %s (condition is false)", row.action.c_str());
      continue;
    }
    // The name is added before finalized is set, so InstallFinalize itself is not among the later
    // actions.
    if (finalized) s->after_finalize.push_back(row.action);
    if (row.action == "InstallFinalize") finalized = true;
    auto ca = custom.find(row.action);
    if (ca != custom.end()) {
      const CustomActionRow& action = *ca->second;
      CustomActionTraits traits = ClassifyCustomAction(action.type);
      // The lookup is built for each action, so it sees properties and folders set by earlier
      // actions.
      auto lookup = PropertyLookup(s->properties, s->directories);
      switch (traits.kind) {
        case CustomActionKind::kSetProperty: {
          std::string value = FormatText(action.target, lookup);
          ctx.session.Verbose("Custom action %s sets property %s to \"%s\"", action.action.c_str(),
                              action.source.c_str(), value.c_str());
          // An empty value removes the property, so later conditions see it as absent.
          if (value.empty()) {
            s->properties.erase(action.source);
          } else {
            s->properties[action.source] = value;
          }
          break;
        }
        case CustomActionKind::kSetDirectory: {
          std::string value = FolderPath(FormatText(action.target, lookup)).string();
          ctx.session.Verbose("Custom action %s sets folder %s to \"%s\"", action.action.c_str(),
                              action.source.c_str(), value.c_str());
          s->properties[action.source] = value;
          // Before costing, CostFinalize will read the new value. After costing, every folder is
          // resolved again so those below it move too.
          if (costed) {
            // After costing the folder moves with every folder below it.
            s->directories.clear();
            if (!ResolveDirectories(ctx.tables.directories, s->properties, ctx.folders,
                                    &s->directories, &error, &s->named_directories)) {
              return Fail(kInstallFailure, error);
            }
          }
          break;
        }
        case CustomActionKind::kError:
          // The formatted target text becomes the failure's reason.
          return Fail(kInstallFailure, FormatText(action.target, lookup));
        case CustomActionKind::kCode: {
          std::string what = FormatString("custom action %s (type %d, %s)", action.action.c_str(),
                                          action.type, traits.code.c_str());
          // SkippingFails decides whether a code action that cannot run here stops the install or
          // only produces a warning.
          if (SkippingFails(traits)) {
            return Fail(kInstallFailure,
                        what + " runs in the deferred script and cannot run on this system");
          }
          ctx.session.Warning(what + " cannot run on this system; skipped");
          break;
        }
      }
      continue;
    }
    Failure failure;
    // Any other standard action name is accepted and does nothing here, apart from the two reboot
    // actions, which set restart.
    if (row.action == "FindRelatedProducts") {
      failure = FindRelatedProducts(ctx, upgrades, s);
    } else if (row.action == "LaunchConditions") {
      failure = LaunchConditions(ctx, conditions, *s);
    } else if (row.action == "CostFinalize") {
      failure = CostFinalize(ctx, s);
      costed = true;
    } else if (row.action == "ScheduleReboot" || row.action == "ForceReboot") {
      s->restart = true;
    }
    if (failure) return failure;
  }
  // If CostFinalize was skipped by its condition or is absent from the sequence, costing still
  // happens, so the folders and features are always set.
  if (!costed) return CostFinalize(ctx, s);
  return {};
}

// Tables this engine reads, and those of the dialogs it never shows.
const std::set<std::string>& ImplementedTables() {
  static const std::set<std::string> tables = {"Property",     "Directory",
                                               "Component",    "File",
                                               "Media",        "Registry",
                                               "Upgrade",      "LaunchCondition",
                                               "Feature",      "FeatureComponents",
                                               "Condition",    "InstallExecuteSequence",
                                               "CustomAction", "Binary",
                                               "Shortcut",     "Icon",
                                               "CreateFolder", "RemoveFile",
                                               "IniFile",      "RemoveIniFile",
                                               "Environment",  "MsiFileHash",
                                               "_Validation"};
  return tables;
}

const std::set<std::string>& InterfaceTables() {
  static const std::set<std::string> tables = {
      "InstallUISequence", "AdminUISequence", "Dialog",    "Control",  "ControlEvent",
      "ControlCondition",  "EventMapping",    "TextStyle", "UIText",   "RadioButton",
      "ComboBox",          "ListBox",         "ListView",  "CheckBox", "Billboard",
      "BBControl",         "ActionText",      "Error"};
  return tables;
}

void LogSkippedTables(Session& session, Package& package) {
  // Only tables that have rows are logged. Those in InterfaceTables are marked as dialogs that are
  // never shown; the rest as not implemented.
  for (const auto& [table, rows] : package.TableSizes(ImplementedTables())) {
    if (rows == 0) continue;
    bool dialogs = InterfaceTables().count(table) != 0;
    session.Verbose("Skipped table %s (%zu rows): %s", table.c_str(), rows,
                    dialogs ? "this engine shows no dialogs" : "not implemented by this engine");
  }
}

// Extracts every planned file into the staging folder, cabinet by cabinet, reporting the bytes,
// and checks each against MsiFileHash (on a worker, while the extraction goes on): nothing on the
// machine changes before all are good. *executable gets which files are programs or scripts.
Failure StageFiles(RunContext& ctx, const std::vector<MediaRow>& media, const InstallPlan& plan,
                   const fs::path& source_folder, bool repair, const fs::path& staging,
                   std::map<std::string, fs::path>* staged, std::set<std::string>* executable) {
  std::vector<MediaRow> disks = media;
  // Sorted by last_sequence, the first disk whose last_sequence reaches a file's sequence holds
  // the file. With disks ending at 10 and 25, file 12 is on the second.
  std::sort(disks.begin(), disks.end(),
            [](const MediaRow& a, const MediaRow& b) { return a.last_sequence < b.last_sequence; });
  std::map<size_t, std::map<std::string, CabinetEntry>> by_disk;
  std::map<std::string, const PlannedFile*> by_key;
  int index = 0;
  for (const auto& file : plan.files) {
    auto disk = std::find_if(disks.begin(), disks.end(),
                             [&](const MediaRow& m) { return file.sequence <= m.last_sequence; });
    // Only disks that hold files reach by_disk, and each has a non-empty cabinet name. The
    // cabinet[0] test below relies on this.
    if (disk == disks.end() || disk->cabinet.empty()) {
      return Fail(kInstallFailure, "file " + file.key + " is not in any cabinet of the package");
    }
    // Staged names are f0, f1, and so on in plan order, so they never collide whatever the target
    // names are.
    fs::path target = staging / ("f" + std::to_string(index++));
    // Keyed by index in the sorted disks, so cabinets are extracted in disk order.
    by_disk[static_cast<size_t>(disk - disks.begin())][file.key] = {target, file.size};
    (*staged)[file.key] = target;
    by_key[file.key] = &file;
  }
  StagedFileChecker checker;
  // Each progress call hands the reported file to the checker. Its result is the session's, so a
  // cancel reaches the extractor.
  auto progress = [&](const std::string& key, int64_t bytes) {
    auto file = by_key.find(key);
    if (file != by_key.end()) checker.Add(key, staged->at(key), file->second->hash);
    return ctx.session.ProgressReport(bytes);
  };
  for (const auto& disk : by_disk) {
    const auto& wanted = disk.second;  // a plain name: lambdas below capture it
    const std::string& cabinet = disks[disk.first].cabinet;
    ctx.session.Verbose("Extracting %zu files from cabinet %s", wanted.size(), cabinet.c_str());
    std::string error;
    bool extracted = false;
    // A leading '#' names a stream inside the package. Any other name is a file in the source
    // folder and must be a plain name.
    if (cabinet[0] == '#') {
      extracted = ctx.package.ReadStream(
          cabinet.substr(1),
          [&](GInputStream* in) { return ExtractCabinet(in, wanted, staging, progress, &error); },
          &error);
    } else if (!IsSafeName(cabinet)) {
      error = "the name is not a file beside the package";
    } else {
      fs::path path = source_folder / cabinet;
      std::error_code ec;
      // A missing external cabinet gives kInstallSourceAbsent during a repair and kInstallFailure
      // otherwise.
      if (!fs::is_regular_file(path, ec)) {
        // A repair asks for the source the product was installed from.
        return Fail(repair ? kInstallSourceAbsent : kInstallFailure,
                    "the installation source is needed: the cabinet " + cabinet +
                        " cannot be read from " + source_folder.string());
      }
      extracted = ExtractCabinetFile(path, wanted, staging, progress, &error);
    }
    // Cancellation is checked before the extraction result, so a cancel is reported as a cancel
    // and not as a cabinet error.
    if (ctx.session.cancelled()) return Cancelled();
    if (!extracted) return Fail(kInstallFailure, "cabinet " + cabinet + ": " + error);
  }
  auto results = checker.Finish();
  for (const auto& file : plan.files) {
    auto result = results.find(file.key);
    // Files the checker gave no result for are skipped.
    if (result == results.end()) continue;
    if (!result->second.hash_matches) {
      return Fail(kInstallFailure, "the file " + file.key + " (" + file.target.filename().string() +
                                       ") does not match its hash in the package");
    }
    if (result->second.executable) executable->insert(file.key);
  }
  return {};
}

// The Uninstall entry's values, from the properties the package and command line set.
std::vector<EntryValue> UninstallEntry(const InstallRecord& record, const PropertyMap& p,
                                       const InstallPlan& plan, const std::string& icon) {
  std::vector<EntryValue> entry;
  auto text = [&](const char* name, const std::string& value, uint32_t type = kRegSz) {
    entry.push_back({name, type, RegStringData(value)});
  };
  auto dword = [&](const char* name, uint32_t value) {
    entry.push_back({name, kRegDword, RegDwordData(value)});
  };
  text("DisplayName", record.product_name);
  text("DisplayVersion", record.product_version);
  text("Publisher", record.manufacturer);
  text("InstallLocation", plan.install_location.string());
  text("InstallDate", Today());
  // The folder is stored with a trailing slash.
  if (!record.source_folder.empty()) text("InstallSource", record.source_folder + "/");
  text("UninstallString", "MsiExec.exe /X" + record.product_code, kRegExpandSz);
  text("ModifyPath", "MsiExec.exe /I" + record.product_code, kRegExpandSz);
  dword("WindowsInstaller", 1);
  std::string size = Get(p, "ARPSIZE");
  // The size in KiB: ARPSIZE's leading integer when set, otherwise the planned bytes rounded up,
  // so 1025 bytes gives 2.
  dword("EstimatedSize", !size.empty() ? static_cast<uint32_t>(ParseLeadingInteger(size))
                                       : static_cast<uint32_t>((plan.total_bytes + 1023) / 1024));
  std::string version = record.product_version;
  // Gives the nth dot-separated field of the version, or 0 when there are fewer fields. For
  // "2.5.1234" the fields are 2, 5 and 1234, and Version becomes 0x020504D2.
  auto field = [&](int n) {
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
      at = version.find('.', at);
      if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? 0u
                                   : static_cast<uint32_t>(ParseLeadingInteger(version.substr(at)));
  };
  dword("Version", (field(0) & 0xFF) << 24 | (field(1) & 0xFF) << 16 | (field(2) & 0xFFFF));
  dword("VersionMajor", field(0));
  dword("VersionMinor", field(1));
  std::string language = Get(p, "ProductLanguage");
  if (!language.empty()) dword("Language", static_cast<uint32_t>(ParseLeadingInteger(language)));
  const std::pair<const char*, const char*> flags[] = {{"ARPNOMODIFY", "NoModify"},
                                                       {"ARPNOREPAIR", "NoRepair"},
                                                       {"ARPNOREMOVE", "NoRemove"},
                                                       {"ARPSYSTEMCOMPONENT", "SystemComponent"}};
  for (const auto& [property, name] : flags) {
    // A flag is written only when its property is non-empty, and always as 1.
    if (!Get(p, property).empty()) dword(name, 1);
  }
  const std::pair<const char*, const char*> texts[] = {{"ARPHELPLINK", "HelpLink"},
                                                       {"ARPURLINFOABOUT", "URLInfoAbout"},
                                                       {"ARPURLUPDATEINFO", "URLUpdateInfo"},
                                                       {"ARPCONTACT", "Contact"},
                                                       {"ARPCOMMENTS", "Comments"},
                                                       {"ARPHELPTELEPHONE", "HelpTelephone"},
                                                       {"ARPREADME", "Readme"}};
  for (const auto& [property, name] : texts) {
    std::string value = Get(p, property);
    if (!value.empty()) text(name, value);
  }
  if (!icon.empty()) text("DisplayIcon", icon);
  return entry;
}

// A transform as TRANSFORMS names it: a file, or a storage of the package (":name").
struct AppliedTransform {
  std::string embedded;  // the storage's name, or empty
  fs::path file;         // a file's full path
};

// A temporary file removed with the object.
class TemporaryFile {
 public:
  // path_ stays empty when mkstemp fails, and callers check for that. The descriptor is closed at
  // once; the file stays until the object is destroyed.
  TemporaryFile() {
    std::string pattern = (fs::temp_directory_path() / "lw-mst-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      close(fd);
      path_ = pattern;
    }
  }
  ~TemporaryFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Applies the TRANSFORMS list in order. Each must exist, be a transform and fit the package.
Failure ApplyTransforms(Session& session, Package& package, const fs::path& package_path,
                        const std::string& list, const PropertyMap& package_properties,
                        std::vector<AppliedTransform>* applied) {
  // The facts come from the package before any transform, so every transform in the list is
  // checked against the same untransformed values.
  PackageFacts facts{Get(package_properties, "ProductCode"),
                     Get(package_properties, "ProductVersion"),
                     Get(package_properties, "UpgradeCode"),
                     Get(package_properties, "ProductLanguage"), package.Platform()};
  // Going to list.size() inclusive reads the name after the last ';'. Empty names are skipped, so
  // "a.mst;;b.mst" applies a.mst then b.mst and an empty list applies nothing.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    AppliedTransform transform;
    // Lives for one iteration only: an embedded transform's extracted copy is removed after it has
    // been applied.
    TemporaryFile extracted;
    std::string error;
    fs::path path;
    if (name[0] == ':') {
      transform.embedded = name.substr(1);
      if (extracted.path().empty() ||
          !ExtractEmbeddedTransform(package_path.string(), transform.embedded,
                                    extracted.path().string(), &error)) {
        return Fail(kInstallTransformFailure,
                    "the transform " + name + " cannot be found: " + error);
      }
      path = extracted.path();
    } else {
      // A leading '@' or '|' is dropped before the name is treated as a path.
      if (name[0] == '@' || name[0] == '|') name = name.substr(1);
      // A relative name is looked up beside the package.
      path = fs::path(name).is_absolute() ? fs::path(name) : package_path.parent_path() / name;
      std::error_code ec;
      if (!fs::is_regular_file(path, ec)) {
        return Fail(kInstallTransformFailure,
                    "the transform " + path.string() + " cannot be found");
      }
      // The absolute, normalized path is kept so RegisterProduct can copy the file into the
      // product's folder.
      transform.file = fs::absolute(path, ec).lexically_normal();
      name = path.string();
    }
    TransformInfo info;
    if (!ReadTransformInfo(path.string(), &info, &error)) {
      return Fail(kInstallTransformFailure, "the transform " + name + " is not valid: " + error);
    }
    std::string why;
    if (!TransformFits(info, facts, &why)) {
      return Fail(kInstallTransformFailure,
                  "the transform " + name + " does not fit this package: " + why);
    }
    if (!package.ApplyTransform(path.string(), info.error_conditions, &error)) {
      return Fail(kInstallTransformFailure,
                  "the transform " + name + " cannot be applied: " + error);
    }
    session.Verbose("Applied transform %s", name.c_str());
    applied->push_back(transform);
  }
  return {};
}

Failure RemoveLocked(Session& session, const InstallRecord& record, RegistryHive& hive,
                     std::shared_ptr<RegistryHive> shared_hive);

enum class Mode { kInstall, kRepair };

Failure RunInstall(Session& session, const std::shared_ptr<RegistryHive>& hive,
                   const fs::path& package_path, const std::string& command_line, Mode mode,
                   std::optional<InstallRecord> known) {
  session.Verbose("Installing package %s, command line: %s", package_path.c_str(),
                  command_line.c_str());
  PropertyMap command;
  std::string error;
  // The command line is parsed first, so bad syntax fails before the package is opened.
  if (!ParsePropertyAssignments(command_line, &command, &error)) {
    return Fail(kInvalidCommandLine, "invalid command line: " + error);
  }
  std::error_code ec;
  if (!fs::is_regular_file(package_path, ec)) {
    return Fail(kInstallPackageOpenFailed,
                "the package " + package_path.string() + " cannot be opened");
  }
  auto package = Package::Open(package_path, &error, !Get(command, "TRANSFORMS").empty());
  if (!package) {
    return Fail(kInstallPackageInvalid,
                "the package " + package_path.string() + " is not valid: " + error);
  }
  PropertyMap package_properties = package->Properties();
  std::vector<AppliedTransform> transforms;
  if (Failure f = ApplyTransforms(session, *package, package_path, Get(command, "TRANSFORMS"),
                                  package_properties, &transforms)) {
    return f;
  }
  // Properties are read again because transforms can change them.
  if (!transforms.empty()) package_properties = package->Properties();

  auto product_code = NormalizeProductCode(Get(package_properties, "ProductCode"));
  if (!product_code) return Fail(kInstallPackageInvalid, "the package has no valid ProductCode");

  RunContext ctx{session, *package, package_path};
  ctx.product_code = *product_code;
  // RepairProduct supplies the record; otherwise it is loaded by product code.
  ctx.installed = known.has_value();
  if (known) {
    ctx.previous = *known;
  } else {
    ctx.installed = LoadRecord(*product_code, &ctx.previous, &error);
  }
  // REMOVE=ALL on an installed product goes straight to removal: no sequence, plan or staging.
  if (ctx.installed && EqualsIgnoreCase(Get(command, "REMOVE"), "ALL")) {
    session.Verbose("REMOVE=ALL: removing product %s", product_code->c_str());
    return RemoveLocked(session, ctx.previous, *hive, hive);
  }
  if (!ctx.installed && EqualsIgnoreCase(Get(command, "REMOVE"), "ALL")) {
    return Fail(kUnknownProduct, "the product " + *product_code + " is not installed");
  }
  // An installed product accepts only a repair or a maintenance request; a plain second install
  // fails.
  bool maintenance = mode == Mode::kRepair || IsMaintenanceRequest(command);
  if (ctx.installed && !maintenance) {
    return Fail(kProductVersion,
                "another version of this product is already installed: " + *product_code);
  }
  // A repair puts files where the first install put them: its assignments come first.
  PropertyMap effective_command;
  if (ctx.installed)
    ParsePropertyAssignments(ctx.previous.command_line, &effective_command, &error);
  // Maintenance-only properties are left out, so they never reach the stored command line that a
  // later repair replays.
  for (const auto& [name, value] : command) {
    if (name != "REINSTALL" && name != "REINSTALLMODE" && name != "_IsMaintenance" &&
        name != "ADDLOCAL" && name != "REMOVE" && name != "ADDSOURCE" && name != "ADDDEFAULT") {
      effective_command[name] = value;
    }
  }
  // The record gets its own TRANSFORMS list, pointing at the cached copies.
  effective_command.erase("TRANSFORMS");

  Sequenced s;
  s.properties = package_properties;
  // The machine as conditions see it: the emulated Windows 10 (6.3 to Windows Installer), 64-bit.
  for (const auto& [name, value] :
       std::initializer_list<std::pair<const char*, const char*>>{{"VersionNT", "603"},
                                                                  {"VersionNT64", "603"},
                                                                  {"WindowsBuild", "9600"},
                                                                  {"ServicePackLevel", "0"},
                                                                  {"Privileged", "1"},
                                                                  {"AdminUser", "1"},
                                                                  {"Msix64", "6"}}) {
    // emplace keeps any value the package set. The command line below overwrites package values,
    // and the fixed properties after it overwrite both.
    s.properties.emplace(name, value);
  }
  for (const auto& [name, value] : effective_command) s.properties[name] = value;
  for (const auto& [name, value] : command) s.properties[name] = value;  // ADDLOCAL, REMOVE, ...
  s.properties["SourceDir"] = package_path.parent_path().string() + "/";
  s.properties["OriginalDatabase"] = package_path.string();
  s.properties["ProductCode"] = *product_code;
  if (ctx.installed) s.properties["Installed"] = "1";
  // The standard folders depend on per-machine or per-user, judged from the properties so far.
  // Like the machine values, they never replace a value already set.
  ctx.folders = StandardFolders(FolderBase::Current(), IsPerMachine(s.properties));
  for (const auto& [name, folder] : ctx.folders) {
    s.properties.emplace(name, folder.string() + "/");
  }

  std::vector<MediaRow> media;
  std::vector<IniFileRow> remove_ini;
  if (!package->Directories(&ctx.tables.directories, &error) ||
      !package->Components(&ctx.tables.components, &error) ||
      !package->Files(&ctx.tables.files, &error) ||
      !package->Registry(&ctx.tables.registry, &error) || !package->Media(&media, &error) ||
      !package->Shortcuts(&ctx.tables.shortcuts, &error) ||
      !package->CreateFolders(&ctx.tables.create_folders, &error) ||
      !package->RemoveFiles(&ctx.tables.remove_files, &error) ||
      !package->IniFiles(&ctx.tables.ini_files, &error) ||
      !package->RemoveIniFiles(&remove_ini, &error) ||
      !package->Environment(&ctx.tables.environment, &error) ||
      !package->FileHashes(&ctx.tables.file_hashes, &error) ||
      !package->Features(&ctx.feature_tables.features, &error) ||
      !package->FeatureComponents(&ctx.feature_tables.feature_components, &error) ||
      !package->FeatureConditions(&ctx.feature_tables.conditions, &error)) {
    return Fail(kInstallFailure, error);
  }
  for (auto& row : remove_ini) {
    // RemoveIniFile actions are 2 and 4 already, but a row may carry an IniFile action number.
    if (row.action != kIniRemoveTag) row.action = kIniRemoveLine;
    ctx.tables.ini_files.push_back(row);
  }
  ctx.tables.features = ctx.feature_tables.features;
  LogSkippedTables(session, *package);

  if (Failure f = RunSequence(ctx, &s)) return f;

  InstallPlan plan;
  // The plan takes the components CostFinalize selected, after every custom action in the sequence
  // has run.
  if (!BuildInstallPlan(ctx.tables, s.properties, s.directories, ctx.folders, s.features.components,
                        s.features.all_components, &plan, &error)) {
    return Fail(kInstallFailure, error);
  }
  for (const auto& component : plan.skipped_components) {
    session.Verbose("Component %s skipped: its condition is false", component.c_str());
  }
  for (const auto& shared : plan.shared_targets) {
    session.Verbose("File %s is shipped by %zu components; the file-versioning rules choose one",
                    shared.path.c_str(), shared.components.size());
  }
  session.Verbose("Product %s %s (%s): %zu files, %lld bytes, %zu registry values",
                  Get(s.properties, "ProductName").c_str(),
                  Get(s.properties, "ProductVersion").c_str(), product_code->c_str(),
                  plan.files.size(), static_cast<long long>(plan.total_bytes),
                  plan.registry.size());

  // Script generation: one tick per file and value.
  int64_t planned = static_cast<int64_t>(plan.files.size() + plan.registry.size());
  // During validation the whole count is reported at once; the bytes are counted later.
  if (!session.ProgressReset(planned)) return Cancelled();
  if (!session.ActionStart("InstallValidate", "Validating install")) return Cancelled();
  if (!session.ProgressReport(planned)) return Cancelled();

  // The transaction begins only after planning. Failures before this point have nothing to undo
  // and return plainly.
  auto tx = InstallTransaction::Begin(hive, "install " + *product_code, &error);
  if (!tx) return Fail(kInstallFailure, error);
  // Any failure from here on undoes what was done, reporting each step.
  auto fail = [&](Failure f) {
    RollBack(session, tx);
    return f;
  };
  if (!session.ActionStart("InstallInitialize", "Preparing files")) return fail(Cancelled());

  InstallRecord record;
  record.product_code = *product_code;
  record.upgrade_code = Get(s.properties, "UpgradeCode");
  record.product_name = Get(s.properties, "ProductName");
  record.product_version = Get(s.properties, "ProductVersion");
  record.manufacturer = Get(s.properties, "Manufacturer");
  record.per_machine = IsPerMachine(s.properties);
  std::string platform = package->Platform();
  // These platforms register in the 64-bit view; any other platform uses the 32-bit view.
  record.uninstall_view = platform == "x64" || platform == "Intel64" || platform == "Arm64"
                              ? RegView::k64
                              : RegView::k32;
  record.features.assign(s.features.installed.begin(), s.features.installed.end());
  for (const auto& c : plan.components) record.components.push_back({c.key, c.guid, c.permanent()});
  // The product's own folders: those its Directory table names (not the standard ones, nor one
  // given by a property) and its components' folders. Removal takes away those it leaves empty,
  // whoever made them.
  for (const auto& [key, folder] : s.directories) {
    // A folder belongs to the product when the Directory table names it or when a component
    // installs into it. Each folder is listed once.
    bool own = s.named_directories.count(key) != 0;
    for (const auto& c : plan.components) own = own || c.folder == folder;
    if (own && std::find(record.folders.begin(), record.folders.end(), folder.string()) ==
                   record.folders.end()) {
      record.folders.push_back(folder.string());
    }
  }
  // A repair finds external cabinets where the first install found its package.
  fs::path source_folder = mode == Mode::kRepair && !ctx.previous.source_folder.empty()
                               ? fs::path(ctx.previous.source_folder)
                               : package_path.parent_path();
  // A repair runs from the cached package, so it keeps the first install's source folder and
  // package name.
  if (mode == Mode::kRepair) {
    record.source_folder = ctx.previous.source_folder;
    record.package_name = ctx.previous.package_name;
  } else {
    record.source_folder = fs::absolute(package_path.parent_path(), ec).lexically_normal().string();
    record.package_name = package_path.filename().string();
  }

  // Execution: the bytes to copy, extracted in InstallFiles, then put in place.
  if (!session.ProgressReset(plan.total_bytes)) return fail(Cancelled());
  if (!session.ActionStart("InstallFiles", "Copying new files")) return fail(Cancelled());
  if (!session.ProgressActionInfo(1)) return fail(Cancelled());
  std::map<std::string, fs::path> staged;
  std::set<std::string> executable;
  if (Failure f = StageFiles(ctx, media, plan, source_folder, mode == Mode::kRepair, tx->staging(),
                             &staged, &executable)) {
    return fail(f);
  }
  // Files of permanent components go into permanent_files, which RemoveRecorded never deletes.
  std::set<std::string> permanent_components;
  for (const auto& c : plan.components) {
    if (c.permanent()) permanent_components.insert(c.key);
  }
  // RemoveFile rows for this install come before the new files, as RemoveFiles precedes
  // InstallFiles.
  for (const auto& r : plan.removals) {
    // Rows for removal time are stored in the record; rows for install time run now.
    if (r.on_removal) record.removals.push_back({r.folder.string(), r.pattern});
    if (!r.on_install) continue;
    if (r.pattern) {
      for (const auto& file : Glob(r.folder, *r.pattern)) {
        if (!tx->DeleteFile(file, &error)) return fail(Fail(kInstallFailure, error));
      }
    } else if (!tx->RemoveFolderIfEmpty(r.folder, &error)) {
      return fail(Fail(kInstallFailure, error));
    }
  }
  for (const auto& file : plan.files) {
    if (!session.ActionData(
            FormatString("File: %s, Directory: %s, Size: %lld", file.target.filename().c_str(),
                         file.target.parent_path().c_str(), static_cast<long long>(file.size)))) {
      return fail(Cancelled());
    }
    // CreateFolders adds each folder it creates to record.folders, so removal can take it away
    // once it is empty.
    if (!tx->CreateFolders(file.target.parent_path(), &record.folders, &error) ||
        !tx->PlaceFile(staged.at(file.key), file.target, &error, executable.count(file.key) != 0)) {
      return fail(Fail(kInstallFailure, error));
    }
    auto& list =
        permanent_components.count(file.component) != 0 ? record.permanent_files : record.files;
    list.push_back(file.target.string());
  }
  if (!session.ActionStart("CreateFolders", "Creating folders")) return fail(Cancelled());
  for (const auto& folder : plan.create_folders) {
    if (!tx->CreateFolders(folder.path, &record.folders, &error)) {
      return fail(Fail(kInstallFailure, error));
    }
  }

  if (!session.ActionStart("WriteRegistryValues", "Writing system registry values")) {
    return fail(Cancelled());
  }
  // Held in an optional so it can be closed early and opened again for the environment strings.
  std::optional<HiveBatch> batch(std::in_place, *hive);
  for (const auto& value : plan.registry) {
    // A key-only row creates the key and adds no value to the record.
    bool ok = value.data.key_only
                  ? tx->CreateKey(value.root, value.view, value.key, &record.keys, &error)
                  : tx->SetValue(value.root, value.view, value.key, value.name, value.data.type,
                                 value.data.data, &record.keys, &error);
    if (!ok) return fail(Fail(kInstallFailure, error));
    if (!value.data.key_only) {
      record.values.push_back({{value.root, value.view, value.key}, value.name});
    }
    if (!session.ActionData("Key: " + value.key + ", Name: " + value.name)) {
      // Commits and closes the batch first, so the rollback that follows runs outside it.
      batch.reset();
      return fail(Cancelled());
    }
  }
  if (!batch->Commit()) return fail(Fail(kInstallFailure, "the registry cannot be written"));

  if (!session.ActionStart("WriteIniValues", "Writing INI file values")) return fail(Cancelled());
  // Entries are grouped per file, in the order the plan gives, so each file is edited and written
  // once.
  std::map<fs::path, std::vector<const PlannedIniEntry*>> ini_files;
  for (const auto& entry : plan.ini_entries) ini_files[entry.path].push_back(&entry);
  for (const auto& [path, entries] : ini_files) {
    // A missing INI file starts out empty.
    std::string text = fs::is_regular_file(path, ec) ? ReadSmallFile(path) : std::string();
    for (const auto* e : entries) {
      // A create-only line leaves an existing non-empty value alone and does not record it.
      if (e->action == kIniCreateLine && !IniValue(text, e->section, e->key).empty()) continue;
      text = EditIni(text, e->section, e->key, e->value, e->action);
      // Only added lines and tags are recorded for reverting; removals are not.
      if (e->action == kIniAddLine || e->action == kIniCreateLine || e->action == kIniAddTag) {
        record.ini_entries.push_back({path.string(), e->section, e->key, e->value, e->action});
      }
    }
    if (!session.ActionData("File: " + path.string())) return fail(Cancelled());
    // The whole file is written once, after all its edits.
    bool ok = tx->CreateFolders(path.parent_path(), &record.folders, &error) &&
              tx->WriteFile(path, text, 0644, &error);
    if (!ok) return fail(Fail(kInstallFailure, error));
  }

  if (!session.ActionStart("WriteEnvironmentStrings", "Updating environment strings")) {
    return fail(Cancelled());
  }
  batch.emplace(*hive);
  for (const auto& env : plan.environment) {
    RecordedKey key = EnvironmentKey(env.system);
    RegValue current;
    bool exists =
        hive->QueryValue(key.root, key.key, key.view, env.name, &current) == kErrorSuccess;
    std::optional<std::string> existing;
    if (exists) existing = RegDataAsString(current.data);
    // A remove-on-install entry deletes the value when it has no value of its own or matches
    // exactly. It is never recorded.
    if (env.remove_on_install) {
      if (exists && (env.value.empty() || *existing == env.value) &&
          !tx->DeleteValue(key.root, key.view, key.key, env.name, &error)) {
        return fail(Fail(kInstallFailure, error));
      }
      continue;
    }
    // A create-only entry leaves an existing value untouched.
    if (env.create_only && exists) continue;
    EnvironmentChange change = ApplyEnvironment(existing, env.value);
    // Text containing '%', such as "%PATH%;/opt", is stored as an expandable string.
    uint32_t type = change.value.find('%') != std::string::npos ? kRegExpandSz : kRegSz;
    if (!tx->SetValue(key.root, key.view, key.key, env.name, type, RegStringData(change.value),
                      nullptr, &error)) {
      return fail(Fail(kInstallFailure, error));
    }
    if (env.remove_on_removal) {
      // Only entries marked for removal are recorded, with the part and whole value that
      // RevertEnvironment needs later.
      record.environment.push_back({env.system, env.name, change.part, change.whole});
    }
  }
  if (!batch->Commit()) return fail(Fail(kInstallFailure, "the registry cannot be written"));
  batch.reset();

  if (!session.ActionStart("CreateShortcuts", "Creating shortcuts")) return fail(Cancelled());
  std::map<std::string, std::string> icons;  // Icon key -> file
  auto icon_file = [&](const std::string& key) -> std::optional<std::string> {
    // No key means no icon. Each key is written once and cached. An unsafe name or an unreadable
    // Icon entry also gives no icon; only a failed write gives nullopt.
    if (key.empty()) return std::string();
    auto known_icon = icons.find(key);
    if (known_icon != icons.end()) return known_icon->second;
    std::string data;
    if (!IsSafeName(key) || !package->ReadBinary("Icon", key, &data, &error)) return std::string();
    fs::path path = ProductFolder(*product_code) / "icons" / key;
    if (!tx->CreateFolders(path.parent_path(), nullptr, &error) ||
        !tx->WriteFile(path, data, 0644, &error)) {
      return std::nullopt;
    }
    return icons[key] = path.string();
  };
  for (const auto& shortcut : plan.shortcuts) {
    auto icon = icon_file(shortcut.icon);
    if (!icon) return fail(Fail(kInstallFailure, error));
    DesktopEntry entry{shortcut.name,      shortcut.description,       shortcut.target,
                       shortcut.arguments, shortcut.working_directory, *icon};
    if (!session.ActionData("Shortcut: " + shortcut.path.string())) return fail(Cancelled());
    if (!tx->CreateFolders(shortcut.path.parent_path(), &record.folders, &error) ||
        !tx->WriteFile(shortcut.path, DesktopEntryText(entry), 0755, &error)) {
      return fail(Fail(kInstallFailure, error));
    }
    // The entry is recorded as a file, so removal deletes it.
    record.files.push_back(shortcut.path.string());
  }
  std::string product_icon;
  if (!Get(s.properties, "ARPPRODUCTICON").empty()) {
    auto icon = icon_file(Get(s.properties, "ARPPRODUCTICON"));
    if (!icon) return fail(Fail(kInstallFailure, error));
    product_icon = *icon;
  }

  if (!session.ActionStart("RegisterProduct", "Registering product")) return fail(Cancelled());
  // Built from effective_command, so a repair replays the first install's properties without the
  // maintenance ones.
  for (const auto& [name, value] : effective_command) {
    if (!record.command_line.empty()) record.command_line += " ";
    record.command_line += FormatPropertyAssignment(name, value);
  }
  // The package and its transforms are kept for repair; a repair works from them already.
  if (mode != Mode::kRepair) {
    fs::path staged_package = tx->staging() / "package.msi";
    // Copied into staging first, then placed through the transaction like the installed files.
    if (!CopyFileAtomically(package_path, staged_package, &error) ||
        !tx->PlaceFile(staged_package, CachedPackagePath(*product_code), &error)) {
      return fail(Fail(kInstallFailure, "the package cannot be cached: " + error));
    }
    // Private like the rest of the engine's state.
    std::error_code ignored;
    // A failure to restrict the permissions is ignored.
    fs::permissions(CachedPackagePath(*product_code),
                    fs::perms::owner_read | fs::perms::owner_write, ignored);
  }
  // Transform files are kept beside the record; those stored in the package come with it.
  std::string transform_list;
  for (size_t i = 0; i < transforms.size(); ++i) {
    std::string kept = ":" + transforms[i].embedded;
    if (transforms[i].embedded.empty()) {
      fs::path cached = ProductFolder(*product_code) / "transforms" /
                        (std::to_string(i) + "-" + transforms[i].file.filename().string());
      if (transforms[i].file != cached) {
        fs::path staged_transform = tx->staging() / ("t" + std::to_string(i));
        if (!tx->CreateFolders(cached.parent_path(), nullptr, &error) ||
            !CopyFileAtomically(transforms[i].file, staged_transform, &error) ||
            !tx->PlaceFile(staged_transform, cached, &error)) {
          return fail(Fail(kInstallFailure, "the transform cannot be cached: " + error));
        }
      }
      kept = cached.string();
    }
    record.transforms.push_back(kept);
    transform_list += (transform_list.empty() ? "" : ";") + kept;
  }
  if (!transform_list.empty()) {
    // Added to the stored command line, so a repair applies the same transforms again.
    record.command_line += std::string(record.command_line.empty() ? "" : " ") +
                           FormatPropertyAssignment("TRANSFORMS", transform_list);
  }
  record.uninstall_entry = UninstallEntry(record, s.properties, plan, product_icon);

  // What this product no longer has (features removed, a major upgrade's older version) goes,
  // except what this install or other products hold.
  std::set<std::string> skip = {*product_code};
  for (const auto& old : s.replaced) skip.insert(old.product_code);
  KeptItems kept = ItemsOfOthers(skip);
  AddKept(record, &kept);
  if (ctx.installed) {
    // The earlier state, removed against kept, leaves only what the product no longer has, such as
    // files of dropped features.
    InstallRecord dropped = ctx.previous;
    // Folders and keys the earlier state created now belong to this one too.
    for (const auto& f : ctx.previous.folders) {
      if (std::find(record.folders.begin(), record.folders.end(), f) == record.folders.end()) {
        record.folders.push_back(f);
      }
    }
    for (const auto& k : ctx.previous.keys) record.keys.push_back(k);
    dropped.environment.clear();
    for (const auto& e : ctx.previous.environment) {
      bool still = std::any_of(
          record.environment.begin(), record.environment.end(), [&](const RecordedEnvironment& r) {
            return r.system == e.system && r.name == e.name && r.part == e.part;
          });
      // An environment part survives when an entry with the same scope, name and part is still in
      // the new record.
      if (!still) dropped.environment.push_back(e);
    }
    // The earlier RemoveFile rows are for removal only and must not run during a repair or
    // maintenance.
    dropped.removals.clear();
    if (Failure f = RemoveRecorded(session, *tx, dropped, kept, false, *hive)) return fail(f);
  }
  for (const auto& old : s.replaced) {
    // The replaced product's folders and keys pass to this record, so a later removal can take
    // them away.
    for (const auto& f : old.folders) {
      if (std::find(record.folders.begin(), record.folders.end(), f) == record.folders.end()) {
        record.folders.push_back(f);
      }
    }
    for (const auto& k : old.keys) record.keys.push_back(k);
    session.Verbose("Removing the earlier version %s of %s", old.product_version.c_str(),
                    old.product_code.c_str());
    if (Failure f = RemoveRecorded(session, *tx, old, kept, false, *hive)) return fail(f);
  }

  if (!session.ActionStart("InstallFinalize", "Finishing")) return fail(Cancelled());
  // Repairs and upgrades merge earlier lists in: each folder and key once.
  std::set<std::string> seen;
  // erase_if keeps the first of each duplicate. Folders compare as exact strings; keys compare by
  // root, view and lowercased key.
  std::erase_if(record.folders, [&](const std::string& f) { return !seen.insert(f).second; });
  seen.clear();
  std::erase_if(record.keys, [&](const RecordedKey& k) {
    return !seen.insert(std::to_string(static_cast<int>(k.root)) + "|" +
                        std::to_string(static_cast<int>(k.view)) + "|" + AsciiLower(k.key))
                .second;
  });
  CommitWork work;
  work.save.push_back(record);
  // On commit the new record is saved and the records of replaced products are forgotten.
  work.forget = s.replaced;
  if (!tx->Commit(work, &error)) return fail(Fail(kInstallFailure, error));
  // The script has run: what follows InstallFinalize starts now, the product is installed.
  for (const auto& action : s.after_finalize) session.ActionStart(action, "");
  tx->Complete();
  tx.reset();

  // A reboot action or a REBOOT value starting with F or f asks for a restart, returned as
  // kSuccessRebootRequired.
  bool restart = s.restart ||
                 (!Get(s.properties, "REBOOT").empty() &&
                  (Get(s.properties, "REBOOT")[0] == 'F' || Get(s.properties, "REBOOT")[0] == 'f'));
  session.Verbose("Product %s installed%s", product_code->c_str(),
                  restart ? "; a restart is required" : "");
  return restart ? Failure{kSuccessRebootRequired, ""} : Failure{};
}

Failure RemoveLocked(Session& session, const InstallRecord& record, RegistryHive& hive,
                     std::shared_ptr<RegistryHive> shared_hive) {
  std::string error;
  // One tick for each file and value, matching the progress RemoveRecorded reports when
  // report_progress is true.
  int64_t total = static_cast<int64_t>(record.files.size() + record.values.size());
  if (!session.ProgressReset(total)) return Cancelled();
  if (!session.ActionStart("InstallValidate", "Validating install")) return Cancelled();
  if (!session.ProgressReset(total)) return Cancelled();
  auto tx =
      InstallTransaction::Begin(std::move(shared_hive), "remove " + record.product_code, &error);
  if (!tx) return Fail(kInstallFailure, error);
  // Only the other products' items are kept, so everything else this product recorded goes.
  KeptItems kept = ItemsOfOthers({record.product_code});
  if (Failure f = RemoveRecorded(session, *tx, record, kept, true, hive)) {
    RollBack(session, tx);
    return f;
  }
  if (!session.ActionStart("InstallFinalize", "Finishing")) {
    RollBack(session, tx);
    return Cancelled();
  }
  CommitWork work;
  // The commit forgets the record and saves nothing.
  work.forget.push_back(record);
  if (!tx->Commit(work, &error)) {
    RollBack(session, tx);
    return Fail(kInstallFailure, error);
  }
  tx->Complete();
  session.Verbose("Product %s removed", record.product_code.c_str());
  return {};
}

// Takes the install lock and finishes what an interrupted run left, then runs the operation.
uint32_t Locked(Session& session,
                const std::function<Failure(RegistryHive&, std::shared_ptr<RegistryHive>)>& run) {
  std::string error;
  bool busy = false;
  // busy tells another holder of the lock apart from an error taking it, and each gets its own
  // code.
  auto lock = InstallLock::TryAcquire(&busy, &error);
  if (!lock) return Report(session, Fail(busy ? kInstallAlreadyRunning : kInstallFailure, error));
  // A connection of the engine's own: its batches take in no other thread's writes.
  std::string error_hive;
  std::shared_ptr<RegistryHive> hive = RegistryHive::Open(HivePath(), &error_hive);
  if (!hive) {
    return Report(session, Fail(kInstallFailure, "the registry cannot be opened: " + error_hive));
  }
  // Runs before the operation, so it starts from a state with no interrupted transaction left
  // over.
  RecoverInterrupted(*hive, [&](const std::string& line) { session.Verbose("%s", line.c_str()); });
  Failure result = run(*hive, hive);
  // Only failures are reported, and only here.
  if (result) return Report(session, result);
  return kSuccess;
}

}  // namespace

uint32_t InstallPackage(Session& session, const std::string& package_path,
                        const std::string& command_line) {
  uint32_t restart = kSuccess;
  uint32_t code = Locked(session, [&](RegistryHive&, std::shared_ptr<RegistryHive> hive) {
    Failure f = RunInstall(session, hive, package_path, command_line, Mode::kInstall, std::nullopt);
    // A restart request is held aside so that Locked does not report it as an error, then returned
    // as the result.
    if (f.code == kSuccessRebootRequired) {
      restart = kSuccessRebootRequired;
      return Failure{};
    }
    return f;
  });
  return code == kSuccess ? restart : code;
}

uint32_t RepairProduct(Session& session, const std::string& product_code,
                       const std::string& command_line) {
  uint32_t restart = kSuccess;
  uint32_t code = Locked(session, [&](RegistryHive&, std::shared_ptr<RegistryHive> hive) {
    auto code = NormalizeProductCode(product_code);
    InstallRecord record;
    std::string error;
    if (!code || !LoadRecord(*code, &record, &error)) {
      return Fail(kUnknownProduct, "the product " + product_code + " is not installed");
    }
    session.Verbose("Repairing %s from %s", code->c_str(), CachedPackagePath(*code).c_str());
    std::string line = record.command_line;
    // Properties given now are appended after the recorded ones.
    if (!command_line.empty()) line += " " + command_line;
    // The repair runs from the cached package, with the loaded record as the existing state.
    Failure f = RunInstall(session, hive, CachedPackagePath(*code), line, Mode::kRepair, record);
    if (f.code == kSuccessRebootRequired) {
      restart = kSuccessRebootRequired;
      return Failure{};
    }
    return f;
  });
  return code == kSuccess ? restart : code;
}

uint32_t RemoveProduct(Session& session, const std::string& product_code) {
  session.Verbose("Removing product %s", product_code.c_str());
  return Locked(session, [&](RegistryHive& hive, std::shared_ptr<RegistryHive> shared) {
    auto code = NormalizeProductCode(product_code);
    InstallRecord record;
    std::string error;
    if (!code || !LoadRecord(*code, &record, &error)) {
      return Fail(kUnknownProduct, "the product " + product_code + " is not installed");
    }
    // The record loaded under the lock is passed to RemoveLocked together with the hive.
    return RemoveLocked(session, record, hive, std::move(shared));
  });
}

}  // namespace launchweave::platform::msi
