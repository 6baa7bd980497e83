/*
 * Registers the program to run again after a reboot with a RESUME= mode, removes that
 * registration, and reads the ResumeManager record under the framework key for a resumed run. The
 * page reaches these through the three handlers in ResumeOperations, and OnStartRegApps also reads
 * the record.
 */
#include "operations/resume_operations.h"

#include "htmlui/operation.h"
#include "operations/registry_operations.h"
#include "platform/process.h"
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
using platform::Variant;

namespace {

// The record is read with the page's reading rule: 64-bit view, then 32-bit, 512 bytes.
constexpr size_t kRecordValueBytes = 512;

std::optional<std::string> ReadRecordValue(const std::string& key, const std::string& name) {
  return ReadRegistryText(key, name, kRecordValueBytes);
}

}  // namespace

std::string RunOnceValueName(std::string_view product_id, std::string_view product_version) {
  return std::string(product_id) + "_" + registry::MajorVersion(product_version);
}

// For "/opt/setup" and mode "INSTALLING", the result is the quoted path followed by "
// RESUME=INSTALLING". The quotes keep a path with blanks as one argument.
std::string RunOnceCommand(std::string_view started_file, std::string_view mode) {
  // Built by appending: GCC 12 at -O3 misreports literal + temporary (-Wrestrict).
  std::string command = "\"";
  command += started_file;
  command += "\" RESUME=";
  command += mode;
  return command;
}

bool RunAfterReboot(std::string_view product_id, std::string_view product_version,
                    std::string_view started_file, std::string_view mode) {
  // Written with is64 true under a name built from the product and its major version, so a later
  // call for the same product replaces the earlier value.
  return registry::WriteText(kRunOnceKey, RunOnceValueName(product_id, product_version),
                             RunOnceCommand(started_file, mode), true);
}

void UndoRunAfterReboot(std::string_view product_id, std::string_view product_version) {
  auto hive = platform::RegistryHive::Default();
  auto parsed = registry::ParsePath(kRunOnceKey);
  if (!hive || !parsed.root) return;
  // No key means nothing to undo. Otherwise the value is removed from the same 64-bit view that
  // RunAfterReboot wrote.
  if (hive->KeyExists(*parsed.root, parsed.key_path, platform::RegView::k64) !=
      platform::kErrorSuccess) {
    return;
  }
  hive->DeleteValue(*parsed.root, parsed.key_path, platform::RegView::k64,
                    RunOnceValueName(product_id, product_version));
}

ResumeManagerRecord ReadResumeManagerRecord(std::string_view framework_key, bool resumed) {
  ResumeManagerRecord record;
  record.key_path = std::string(framework_key) + "\\ResumeManager";
  // A run that is not resumed deletes the record and returns it invalid, with only key_path set.
  if (!resumed) {
    registry::DeleteKey(record.key_path, false);
    return record;
  }
  auto folder = ReadRecordValue(record.key_path, "folder");
  // folder and guid are both required, while a missing launchOnExit becomes "".
  if (!folder) return record;
  auto guid = ReadRecordValue(record.key_path, "guid");
  if (!guid) return record;
  record.folder = *folder;
  record.guid = *guid;
  record.launch_on_exit = ReadRecordValue(record.key_path, "launchOnExit").value_or("");
  // tempfolder0, tempfolder1 and so on are read until the first missing index, so a gap hides
  // every later entry.
  for (int index = 0;; ++index) {
    auto temp = ReadRecordValue(record.key_path, "tempfolder" + std::to_string(index));
    if (!temp) break;
    record.temp_folders.push_back(*temp);
  }
  record.valid = true;
  return record;
}

namespace {

HRESULT OnRunAfterReboot(OperationContext& context, const ScriptArgs& args, Variant*) {
  // Without "shortcut=" (started directly) the own program file is what to
  // rerun.
  std::string started = launch::Shortcut().value_or(platform::ExecutablePath());
  // The mode comes from the page unchecked, and the write's result is dropped.
  RunAfterReboot(context.install().GetProductId(), context.install().GetProductionVersion(),
                 started, args.Text(0));
  context.Debug("EMRunAfterReboot %s", args.Text(0).c_str());
  return platform::S_OK;
}

HRESULT OnUndoRunAfterReboot(OperationContext& context, const ScriptArgs&, Variant*) {
  UndoRunAfterReboot(context.install().GetProductId(), context.install().GetProductionVersion());
  return platform::S_OK;
}

HRESULT OnGetResumeMode(OperationContext&, const ScriptArgs&, Variant* result) {
  *result = Variant::I4(launch::GetResumeMode());
  return platform::S_OK;
}

}  // namespace

OperationTable ResumeOperations() {
  return {
      {"runAfterReboot", kMethod, {platform::VT_BSTR}, "EMRunAfterReboot", OnRunAfterReboot},
      {"undoRunAfterReboot", kMethod, {}, "EMUndoRunAfterReboot", OnUndoRunAfterReboot},
      {"getResumeMode", kMethod, {}, nullptr, OnGetResumeMode},
  };
}

}  // namespace launchweave::operations
