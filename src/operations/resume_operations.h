// Resume after a restart: the run-once registration that starts the installer again at the next
// logon with a resume argument, its withdrawal, the resume mode, and the reader of the resume
// manager's record that the install operation and startRegApps use.
//
// Thread safety: the plain functions from any thread; registration and handlers on the UI thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "htmlui/operation.h"

namespace launchweave::operations {

inline constexpr char kRunOnceKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The run-once value name: product id + "_" + major version ("Quillmap_24").
std::string RunOnceValueName(std::string_view product_id, std::string_view product_version);
// The run-once command: the started file in double quotes, " RESUME=" and the mode text.
std::string RunOnceCommand(std::string_view started_file, std::string_view mode);

// Writes the registration in the 64-bit view (key created when missing); false on failure.
bool RunAfterReboot(std::string_view product_id, std::string_view product_version,
                    std::string_view started_file, std::string_view mode);
// Deletes the registration when the key exists; a missing key or value is not a failure.
void UndoRunAfterReboot(std::string_view product_id, std::string_view product_version);

struct ResumeManagerRecord {
  std::string guid;
  std::string folder;
  std::vector<std::string> temp_folders;  // "tempfolder0", "tempfolder1", ... in index order
  std::string launch_on_exit;
  std::string key_path;  // framework key + "\ResumeManager"
  bool valid = false;
};

// On a resumed run reads "folder", then "guid", then "launchOnExit" and the "tempfolder<n>"
// values up to the first missing index; valid when "folder" and "guid" were read. On a run that
// is not resumed deletes the key (32-bit view) and returns a record that is not valid.
ResumeManagerRecord ReadResumeManagerRecord(std::string_view framework_key, bool resumed);

// "runAfterReboot", "undoRunAfterReboot", "getResumeMode".
htmlui::OperationTable ResumeOperations();

}  // namespace launchweave::operations
