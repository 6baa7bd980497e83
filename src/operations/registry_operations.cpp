/*
 * Implements the page's registry operations. The plain functions split a full key path into its
 * root and key, then read, write, delete or search through the registry helpers or a RegistryHive.
 * The On... handlers log their arguments and wrap those calls into Variant results. Every handler
 * returns S_OK, so a failure shows only in the result or the log. startRegApps reads the
 * ResumeManager record, collects the regApp command lines, deletes their key, and then passes each
 * command to the ElevatedLauncher bound into the table.
 */
#include "operations/registry_operations.h"

#include "htmlui/operation.h"
#include "operations/resume_operations.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/registry_hive.h"
#include "platform/text.h"
#include "support/launch_options.h"
#include "support/registry.h"

namespace launchweave::operations {

using htmlui::ArgumentCheck;
using htmlui::kMethod;
using htmlui::kMethodGet;
using htmlui::OperationContext;
using htmlui::OperationTable;
using htmlui::ScriptArgs;
using htmlui::SuccessText;
using htmlui::WithState;
using platform::HRESULT;
using platform::RegistryHive;
using platform::RegRoot;
using platform::RegView;
using platform::Variant;

namespace {

constexpr size_t kPageReadBytes = 512;    // 255 characters and the terminator
constexpr size_t kSubkeyNameChars = 260;  // the search's name buffer, terminator included
constexpr size_t kRegAppNameChars = 50;   // value names up to 49 characters
// Registration values whose data is longer than this are skipped by CollectRegApps rather than cut
// short.
constexpr size_t kRegAppDataBytes = 2000;

RegView ViewFor(bool is64) { return is64 ? RegView::k64 : RegView::k32; }

// A suffix matches when it is shorter than the relative path (which ends with "\") and equals
// the characters just before that final "\", compared without case.
bool EndsWithSuffix(const std::string& relative, const std::vector<std::string>& suffixes) {
  // The empty relative path of the start key matches no suffix, so the start key itself can never
  // be a match.
  if (relative.empty()) return false;
  std::string_view body(relative.data(), relative.size() - 1);
  for (const std::string& suffix : suffixes) {
    // Skipping suffixes at least as long as relative keeps suffix.size() <= body.size(), so the
    // substr cannot start before the body. Matching is by characters, so a suffix need not start
    // at a key name: for "16.0\Word\InstallRoot\", both "Word\InstallRoot" and "ord\InstallRoot"
    // match.
    if (suffix.size() >= relative.size()) continue;
    if (platform::EqualsIgnoreCase(body.substr(body.size() - suffix.size()), suffix)) return true;
  }
  return false;
}

// Searches depth first in subkey enumeration order. relative holds the path from the start key,
// with each name followed by "\". The first match ends the whole search.
bool SearchBelow(RegistryHive& hive, RegRoot root, const std::string& key, RegView view,
                 const std::string& relative, const std::vector<std::string>& suffixes,
                 std::string_view value_name) {
  if (hive.KeyExists(root, key, view) != platform::kErrorSuccess) return false;
  platform::RegValue value;
  // A key that holds the value decides its branch by its own suffix match alone; its subkeys are
  // not visited even when that match fails.
  if (hive.QueryValue(root, key, view, value_name, &value) == platform::kErrorSuccess) {
    return EndsWithSuffix(relative, suffixes);
  }
  std::vector<std::string> subkeys;
  if (hive.EnumSubkeys(root, key, view, &subkeys) != platform::kErrorSuccess) return false;
  for (const std::string& name : subkeys) {
    if (name.size() >= kSubkeyNameChars) continue;  // does not fit the name buffer: skipped
    std::string child = key.empty() ? name : key + "\\" + name;
    if (SearchBelow(hive, root, child, view, relative + name + "\\", suffixes, value_name)) {
      return true;
    }
  }
  return false;
}

// SHDeleteKey: the key with everything below it.
void DeleteTree(RegistryHive& hive, RegRoot root, const std::string& key, RegView view) {
  std::vector<std::string> subkeys;
  // Subkeys are deleted first so each key has none left when DeleteKey runs on it. A failed
  // enumeration or delete is ignored and the walk goes on.
  if (hive.EnumSubkeys(root, key, view, &subkeys) == platform::kErrorSuccess) {
    for (const std::string& name : subkeys) DeleteTree(hive, root, key + "\\" + name, view);
  }
  hive.DeleteKey(root, key, view);
}

}  // namespace

std::optional<std::string> ReadRegistryText(std::string_view key, std::string_view name,
                                            size_t max_bytes) {
  return registry::ReadText(key, name, max_bytes);
}

std::string GetDataFromReg(std::string_view key, std::string_view name) {
  // A missing value, one that is too long and one under an unknown root all come back as "", which
  // the page cannot tell apart from an empty value.
  return ReadRegistryText(key, name, kPageReadBytes).value_or("");
}

bool SetDataToReg(std::string_view key, std::string_view name, std::string_view data, bool is64) {
  return registry::WriteText(key, name, data, is64);
}

bool DeleteRegKey(std::string_view key, bool is64) { return registry::DeleteKey(key, is64); }

bool SearchRegKey(bool is64, std::string_view full_key, std::string_view suffix_list,
                  std::string_view value) {
  std::vector<std::string> suffixes;
  size_t start = 0;
  // Splits on ";" and drops empty pieces, so ";;Word\InstallRoot;" gives one suffix. With "", the
  // loop runs once with end = start = 0 and gives none. The <= takes the text after the last ";".
  while (start <= suffix_list.size()) {
    size_t end = suffix_list.find(';', start);
    if (end == std::string_view::npos) end = suffix_list.size();
    if (end > start) suffixes.emplace_back(suffix_list.substr(start, end - start));
    start = end + 1;
  }
  if (suffixes.empty()) return false;
  auto parsed = registry::ParsePath(full_key);
  auto hive = RegistryHive::Default();
  if (!parsed.root || !hive) return false;
  // ViewFor fixes the 64- or 32-bit view for the whole walk, so keys present only in the other
  // view are never seen.
  return SearchBelow(*hive, *parsed.root, parsed.key_path, ViewFor(is64), "", suffixes, value);
}

std::string GetBaseRegKey(std::string_view product_id, std::string_view product_version) {
  return registry::FrameworkKey(product_id, product_version);
}

std::string RegAppsParentKey(const ResumeManagerRecord& record) {
  std::string key = "Software\\" + record.launch_on_exit;
  // Example: launch_on_exit "Vendor\Launch\{G}" with guid "{G}" gives key
  // "Software\Vendor\Launch\{G}". Dropping the character before the guid and everything after
  // yields "Software\Vendor\Launch".
  size_t at = record.guid.empty() ? std::string::npos : key.find(record.guid);
  if (at == std::string::npos || at == 0) return "Software\\";
  return key.substr(0, at - 1);
}

std::vector<std::string> CollectRegApps(const ResumeManagerRecord& record) {
  std::vector<std::string> commands;
  if (!record.valid || record.guid.empty()) return commands;
  auto hive = RegistryHive::Default();
  if (!hive) return commands;
  std::string key = "Software\\" + record.launch_on_exit;
  std::vector<platform::RegValue> values;
  // Reads only from the local machine root in the 32-bit view. This is the same key OnStartRegApps
  // deletes when launch_on_exit ends with the guid.
  if (hive->EnumValues(RegRoot::kLocalMachine, key, RegView::k32, &values) !=
      platform::kErrorSuccess) {
    return commands;
  }
  for (const platform::RegValue& value : values) {
    // The enumeration ends at the first name that does not fit its buffer.
    if (value.name.size() >= kRegAppNameChars) break;
    // rfind at position 0 is a case-sensitive prefix test: "regApp1" passes, while "RegApp1" and
    // "other" do not.
    if (value.name.rfind("regApp", 0) != 0) continue;
    if (value.data.size() > kRegAppDataBytes) continue;
    if (auto text = registry::ValueAsText(value)) commands.push_back(*text);
  }
  return commands;
}

HRESULT StartElevated(const std::string& program, const std::string& parameters) {
  // The installer already holds the rights the program is to get, so it starts directly.
  auto pid = platform::StartProcess(program, platform::QuoteArgument(program) + parameters);
  if (!pid) return platform::HRESULT_FILE_NOT_FOUND;
  platform::DetachProcess(*pid);
  return platform::S_OK;
}

namespace {

HRESULT OnGetDataFromReg(OperationContext& context, const ScriptArgs& args, Variant* result) {
  std::string data = GetDataFromReg(args.Text(0), args.Text(1));
  // The log shows the value name before the key, the reverse of the argument order.
  context.Debug("EMGetDataFromReg args %s %s, Result %s", args.Text(1).c_str(),
                args.Text(0).c_str(), data.c_str());
  *result = Variant::Bstr(data);
  return platform::S_OK;
}

HRESULT OnSetDataToReg(OperationContext& context, const ScriptArgs& args, Variant*) {
  context.Debug("EMSetDataToReg %d, %s, %s, %s", args.Flag(3) ? -1 : 0, args.Text(2).c_str(),
                args.Text(1).c_str(), args.Text(0).c_str());
  // The write's result is dropped, so the page gets S_OK even when an unknown root means nothing
  // was written.
  SetDataToReg(args.Text(0), args.Text(1), args.Text(2), args.Flag(3));
  return platform::S_OK;
}

HRESULT OnDeleteRegKey(OperationContext& context, const ScriptArgs& args, Variant*) {
  context.Debug("EMDeleteRegKey %d, %s", args.Flag(1) ? -1 : 0, args.Text(0).c_str());
  // A key that still has subkeys survives this call, and the handler answers S_OK either way.
  DeleteRegKey(args.Text(0), args.Flag(1));
  return platform::S_OK;
}

HRESULT OnSearchRegKey(OperationContext& context, const ScriptArgs& args, Variant* result) {
  context.Debug("EMSearchRegKey %d %s %s %s", args.Flag(0) ? 1 : 0, args.Text(1).c_str(),
                args.Text(2).c_str(), args.Text(3).c_str());
  *result = Variant::Bool(SearchRegKey(args.Flag(0), args.Text(1), args.Text(2), args.Text(3)));
  return platform::S_OK;
}

HRESULT OnGetBaseRegKey(OperationContext& context, const ScriptArgs&, Variant* result) {
  std::string key =
      GetBaseRegKey(context.install().GetProductId(), context.install().GetProductionVersion());
  context.Debug("EMGetBaseRegKey %s", key.c_str());
  *result = Variant::Bstr(key);
  return platform::S_OK;
}

HRESULT OnStartRegApps(const ElevatedLauncher& launcher, OperationContext& context,
                       const ScriptArgs&, Variant*) {
  context.Debug("EMStartRegApps");
  ResumeManagerRecord record = ReadResumeManagerRecord(
      context.install().framework_key(), launch::GetResumeMode() != launch::kResumeNone);
  if (!record.valid || record.guid.empty()) return platform::S_OK;
  // The commands must be collected before DeleteTree, which removes the key that holds them.
  // Programs start only after the registration is gone.
  std::vector<std::string> commands = CollectRegApps(record);
  if (auto hive = RegistryHive::Default()) {
    std::string parent = RegAppsParentKey(record);
    // The "Software\" fallback already ends with a backslash; other results need one before the
    // guid.
    if (parent.back() != '\\') parent += '\\';
    DeleteTree(*hive, RegRoot::kLocalMachine, parent + record.guid, RegView::k32);
  }
  for (const std::string& command : commands) {
    std::vector<std::string> parts = platform::SplitCommandLine(command);
    HRESULT hr = platform::E_INVALIDARG;
    // An empty command or empty program name keeps E_INVALIDARG and is logged as failed without
    // reaching the launcher.
    if (!parts.empty() && !parts[0].empty()) {
      // Each argument keeps its quoting, so one with blanks stays one argument.
      std::string parameters;
      for (size_t i = 1; i < parts.size(); ++i) {
        parameters += ' ';  // appended apart: GCC 12 -O3 misreports " " + temporary (-Wrestrict)
        parameters += platform::QuoteArgument(parts[i]);
      }
      hr = launcher(parts[0], parameters);
    }
    // A failed start is only logged; the loop moves on to the next command.
    context.Debug("EMStartRegApps: %s with result %s", command.c_str(),
                  platform::Succeeded(hr) ? "success" : "failed");
  }
  return platform::S_OK;
}

}  // namespace

OperationTable RegistryOperations(ElevatedLauncher launcher) {
  using platform::VT_BOOL;
  using platform::VT_BSTR;

  // WithState binds launcher into the startRegApps handler, so a caller passing its own launcher
  // records starts instead of running programs.
  return {
      {"getDataFromReg", kMethodGet, {VT_BSTR, VT_BSTR}, "EMGetDataFromReg", OnGetDataFromReg},
      {"setDataToReg",
       kMethod,
       {VT_BSTR, VT_BSTR, VT_BSTR, VT_BOOL},
       "EMSetDataToReg",
       OnSetDataToReg},
      {"deleteRegKey", kMethod, {VT_BSTR, VT_BOOL}, "EMDeleteRegKey", OnDeleteRegKey},
      {"searchRegKey",
       kMethodGet,
       {VT_BOOL, VT_BSTR, VT_BSTR, VT_BSTR},
       "EMSearchRegKey",
       OnSearchRegKey},
      {"getBaseRegKey", kMethod, {}, "EMGetBaseRegKey", OnGetBaseRegKey},
      {"startRegApps", kMethod, {}, nullptr, WithState(launcher, OnStartRegApps)},
  };
}

}  // namespace launchweave::operations
