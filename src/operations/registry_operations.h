// The page's registry operations: read one value, write one string value, delete one key, search
// a tree of keys for a value, the per-product base key, and the programs another installation
// registered to run after this one. The plain functions work on the hive of the state root; the
// handlers add the calling rules and the log lines.
//
// Thread safety: the plain functions from any thread; registration and handlers on the UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "htmlui/operation.h"
#include "platform/com/hresult.h"

namespace launchweave::operations {

struct ResumeManagerRecord;

// A value as text: 64-bit view first, then 32-bit; REG_DWORD as signed decimal, other types up
// to the first NUL (the first string of a multi-string). Data longer than max_bytes counts as
// missing in that view. nullopt when neither view has it or the root is unknown.
std::optional<std::string> ReadRegistryText(std::string_view key, std::string_view name,
                                            size_t max_bytes);

// getDataFromReg: ReadRegistryText with the page's 512-byte buffer; "" when missing.
std::string GetDataFromReg(std::string_view key, std::string_view name);
// setDataToReg and deleteRegKey: true when the registry changed.
bool SetDataToReg(std::string_view key, std::string_view name, std::string_view data, bool is64);
bool DeleteRegKey(std::string_view key, bool is64);

// searchRegKey: whether a key below full_key (in the chosen view) whose relative path ends with
// one of the ";"-separated suffixes holds the value named value. A key that holds the value but
// matches no suffix is not searched below.
bool SearchRegKey(bool is64, std::string_view full_key, std::string_view suffix_list,
                  std::string_view value);

// "HKEY_CURRENT_USER\SOFTWARE\Aldmere\launchweave\<product>\<major version>".
std::string GetBaseRegKey(std::string_view product_id, std::string_view product_version);

// startRegApps, step by step. The command lines registered under the launch-on-exit key of a
// valid record, in enumeration order (empty when the record is not valid or has no guid).
std::vector<std::string> CollectRegApps(const ResumeManagerRecord& record);
// The key whose subkey named by the guid holds the registration: "Software\" + launchOnExit
// before the backslash preceding the guid; "Software\" when the guid is not in it.
std::string RegAppsParentKey(const ResumeManagerRecord& record);

// Starts a registered command line with administrator rights: the program is its first
// argument, the parameters the others. Tests replace it.
using ElevatedLauncher =
    std::function<platform::HRESULT(const std::string& program, const std::string& parameters)>;
platform::HRESULT StartElevated(const std::string& program, const std::string& parameters);

// "getDataFromReg", "setDataToReg", "deleteRegKey", "searchRegKey", "getBaseRegKey",
// "startRegApps".
htmlui::OperationTable RegistryOperations(ElevatedLauncher launcher = StartElevated);

}  // namespace launchweave::operations
