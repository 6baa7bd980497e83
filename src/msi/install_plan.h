// Deciding what an install does, as plain data: the command line's property assignments, the
// target folder of every Directory row, the files and registry values to write. No disk or
// registry access here; the engine acts on the plan. Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "msi/condition.h"
#include "msi/known_folders.h"
#include "msi/package.h"
#include "msi/platform_names.h"
#include "platform/registry_hive.h"

namespace launchweave::msi {

// Parses "NAME=value NAME2="a ""b"" c"" assignments into *out (later assignments win).
// false with *error for a token that is not an assignment or an unterminated quote.
bool ParsePropertyAssignments(std::string_view text, PropertyMap* out, std::string* error);
// The reverse: NAME=value, the value quoted (with "" for a quote) when it needs it.
std::string FormatPropertyAssignment(const std::string& name, const std::string& value);

// The target name of a DefaultDir or FileName value: the part before ':' and of that the long
// name after '|' ("PROGRA~1|Program Files:src" gives "Program Files").
std::string TargetLongName(std::string_view value);
// A single path component that cannot leave its folder: not empty, ".", "..", no separators.
bool IsSafeName(std::string_view name);

// Resolves every Directory row to a folder: a property of the same name (command line, Property
// table or a custom action; backslashes taken as separators) gives an absolute folder; standard
// folders come from *standard; a root row (TARGETDIR) without one is the program files folder;
// any other row is its parent's folder joined with its target name ("." is the parent itself).
// named (when given) gets the rows resolved from their parent and a name of their own.
bool ResolveDirectories(const std::vector<DirectoryRow>& rows, const PropertyMap& properties,
                        const FolderMap& standard,
                        std::map<std::string, std::filesystem::path>* out, std::string* error,
                        std::set<std::string>* named = nullptr);

// Formatted text: [NAME] properties, [#file] and [!file] file paths, [$component] component
// folders, [\c] the character c, [~] a NUL. Unknown names give "".
using FormatLookup = std::function<std::string(char kind, std::string_view name)>;
std::string FormatText(std::string_view text, const FormatLookup& lookup);

struct RegistryData {
  bool key_only = false;  // a row that only creates the key
  uint32_t type = kRegSz;
  std::vector<uint8_t> data;
};
// Converts a Registry row's value (already formatted, with the raw value's type prefix) into
// typed data: "#x" binary, "#%" expandable, "#n" DWORD, "##" a text starting with '#', text with
// NULs a multi-string, else REG_SZ. false for bad hex.
bool ParseRegistryValue(const std::optional<std::string>& formatted, RegistryData* out);
// Root numbers of the Registry table; -1 (and 4, wixl's number for HKMU) follows ALLUSERS.
std::optional<RegRoot> RegistryRoot(int root, bool per_machine);

// Dotted version comparison (missing fields count as 0): -1, 0 or 1.
int CompareVersions(std::string_view a, std::string_view b);

// Whether an Upgrade row names a product of this upgrade code and version (its VersionMin and
// VersionMax bounds, inclusive by the attributes 0x100 and 0x200).
bool UpgradeMatches(const UpgradeRow& row, const std::string& upgrade_code,
                    const std::string& version);

// ALLUSERS=1, or 2 without MSIINSTALLPERUSER=1: a per-machine install.
bool IsPerMachine(const PropertyMap& properties);

// The lookup for formatted text before files are known: a resolved directory (with a trailing
// separator), then a property.
FormatLookup PropertyLookup(const PropertyMap& properties,
                            const std::map<std::string, std::filesystem::path>& directories);

// A formatted folder value as a path: backslashes become separators.
std::filesystem::path FolderPath(std::string_view value);

// Whether a File row's Version is a version (a versioned file) rather than a companion's key.
bool IsFileVersion(std::string_view version);

struct PlannedFile {
  std::string key;
  std::string component;
  std::filesystem::path target;
  int64_t size = 0;
  int sequence = 0;
  std::string version;                          // empty for an unversioned file
  std::optional<std::array<uint32_t, 4>> hash;  // MsiFileHash: the MD5 in four little-endian parts
};

// A target that more than one component ships: the file that wins by the file-versioning rules
// is planned; every component is an owner of the target.
struct PlannedTarget {
  std::filesystem::path path;
  std::vector<std::string> components;
};

struct PlannedRegistryValue {
  std::string component;
  RegRoot root = RegRoot::kLocalMachine;
  RegView view = RegView::k32;
  std::string key;
  std::string name;
  RegistryData data;
};

struct PlannedShortcut {
  std::string component;
  std::filesystem::path path;  // the desktop entry: folder / "<name>.desktop"
  std::string name;
  std::string target;  // a file or folder path
  std::string arguments;
  std::string description;
  std::string icon;  // a key of the Icon table
  std::string working_directory;
};

struct PlannedFolder {
  std::string component;
  std::filesystem::path path;
};

// A RemoveFile row: files matching pattern in folder, or the folder itself when it is empty.
struct PlannedRemoval {
  std::string component;
  std::filesystem::path folder;
  std::optional<std::string> pattern;
  bool on_install = false;
  bool on_removal = false;
};

struct PlannedIniEntry {
  std::string component;
  std::filesystem::path path;
  std::string section;
  std::string key;
  std::string value;
  int action = 0;  // 0 add line, 1 create line, 2 remove line, 3 add tag, 4 remove tag
};

struct PlannedEnvironment {
  std::string component;
  bool system = false;  // '*': the machine's environment, else the user's
  std::string name;
  std::string value;               // formatted; a NUL stands for the value already there ([~])
  bool set = false;                // set on install, even when it exists (all but '+' and '!')
  bool create_only = false;        // '+': only when it does not exist
  bool remove_on_removal = false;  // '-', or no action prefix
  bool remove_on_install = false;  // '!'
};

struct PackageTables {
  std::vector<DirectoryRow> directories;
  std::vector<ComponentRow> components;
  std::vector<FileRow> files;
  std::vector<RegistryRow> registry;
  std::vector<ShortcutRow> shortcuts;
  std::vector<CreateFolderRow> create_folders;
  std::vector<RemoveFileRow> remove_files;
  std::vector<IniFileRow> ini_files;
  std::vector<EnvironmentRow> environment;
  std::vector<FileHashRow> file_hashes;
  std::vector<FeatureRow> features;  // to tell an advertised shortcut's target
};

struct PlannedComponent {
  std::string key;
  std::string guid;
  std::filesystem::path folder;
  int attributes = 0;
  bool permanent() const { return (attributes & 0x10) != 0; }
};

struct InstallPlan {
  std::map<std::string, std::filesystem::path> directories;
  std::vector<PlannedComponent> components;   // those that install
  std::vector<PlannedFile> files;             // in sequence order
  std::vector<PlannedTarget> shared_targets;  // targets of more than one component
  std::vector<PlannedRegistryValue> registry;
  std::vector<PlannedShortcut> shortcuts;
  std::vector<PlannedFolder> create_folders;
  std::vector<PlannedRemoval> removals;
  std::vector<PlannedIniEntry> ini_entries;
  std::vector<PlannedEnvironment> environment;
  std::filesystem::path install_location;
  int64_t total_bytes = 0;
  std::vector<std::string> skipped_components;  // their condition is false
};

// Builds the plan for the components that install: those in selected (or all, when
// all_components) whose condition holds. properties are the final ones (package, command line,
// custom actions); directories the resolved folders. false with *error for a condition that is
// not one, a table that names something missing, or a path that escapes.
bool BuildInstallPlan(const PackageTables& tables, const PropertyMap& properties,
                      const std::map<std::string, std::filesystem::path>& directories,
                      const FolderMap& standard, const std::set<std::string>& selected,
                      bool all_components, InstallPlan* plan, std::string* error);

}  // namespace launchweave::msi
