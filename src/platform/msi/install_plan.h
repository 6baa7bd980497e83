// Deciding what an install does, as plain data: the command line's property assignments, the
// target folder of every Directory row, the files and registry values to write. No disk or
// registry access here; the engine acts on the plan. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/msi/condition.h"
#include "platform/msi/package.h"
#include "platform/registry_hive.h"

namespace launchweave::platform::msi {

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

// Folders for the standard folder properties (ProgramFilesFolder, ...) and the root TARGETDIR
// takes when the command line names none.
struct StandardFolders {
  std::filesystem::path program_files;
  std::filesystem::path common_app_data;
  std::filesystem::path desktop;
};
StandardFolders DefaultStandardFolders();

// Resolves every Directory row to a folder: a property of the same name (command line or
// Property table) gives an absolute folder; standard folders come from *standard; any other
// row is its parent's folder joined with its target name ("." is the parent itself).
bool ResolveDirectories(const std::vector<DirectoryRow>& rows, const PropertyMap& properties,
                        const StandardFolders& standard,
                        std::map<std::string, std::filesystem::path>* out, std::string* error);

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
// Root numbers of the Registry table; -1 follows ALLUSERS.
std::optional<RegRoot> RegistryRoot(int root, bool per_machine);

// Dotted version comparison (missing fields count as 0): -1, 0 or 1.
int CompareVersions(std::string_view a, std::string_view b);

// Whether an Upgrade row names a product of this upgrade code and version (its VersionMin and
// VersionMax bounds, inclusive by the attributes 0x100 and 0x200).
bool UpgradeMatches(const UpgradeRow& row, const std::string& upgrade_code,
                    const std::string& version);

struct PlannedFile {
  std::string key;
  std::string component;
  std::filesystem::path target;
  int64_t size = 0;
  int sequence = 0;
};

struct PlannedRegistryValue {
  RegRoot root = RegRoot::kLocalMachine;
  RegView view = RegView::k32;
  std::string key;
  std::string name;
  RegistryData data;
};

struct PackageTables {
  std::vector<DirectoryRow> directories;
  std::vector<ComponentRow> components;
  std::vector<FileRow> files;
  std::vector<RegistryRow> registry;
};

struct InstallPlan {
  std::map<std::string, std::filesystem::path> directories;
  std::vector<PlannedFile> files;  // in sequence order
  std::vector<PlannedRegistryValue> registry;
  std::filesystem::path install_location;
  int64_t total_bytes = 0;
  std::vector<std::string> skipped_components;  // their condition is false
  std::vector<std::string> unevaluated;         // conditions taken as true
};

// Builds the plan for every component whose condition holds (a condition this engine cannot
// evaluate counts as true). properties are the package's merged with the command line's. false with
// *error for a table that names something missing or a path that escapes.
bool BuildInstallPlan(const PackageTables& tables, const PropertyMap& properties,
                      const StandardFolders& standard, InstallPlan* plan, std::string* error);

}  // namespace launchweave::platform::msi
