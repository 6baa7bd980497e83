// A Windows Installer package opened read-only with libmsi: its Property table, the tables the
// engine installs from, its streams (cabinets, icons) and its summary information. Any thread;
// one thread per object.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include "msi/platform_names.h"

typedef struct _LibmsiDatabase LibmsiDatabase;
typedef struct _GInputStream GInputStream;

namespace launchweave::msi {

struct DirectoryRow {
  std::string directory;
  std::string parent;  // empty for a root
  std::string default_dir;
};

struct ComponentRow {
  std::string component;
  std::string component_id;  // the GUID that counts references across products; may be empty
  std::string directory;
  int attributes = 0;
  std::string condition;
  std::string key_path;
};

struct FileRow {
  std::string file;  // the key; also the entry name in the cabinet
  std::string component;
  std::string file_name;
  int64_t size = 0;
  std::string version;  // a dotted version for a versioned file, a file key for a companion
  int attributes = 0;
  int sequence = 0;
};

struct MediaRow {
  int disk_id = 0;
  int last_sequence = 0;
  std::string cabinet;  // "#stream" for an embedded cabinet, else a file beside the package
};

struct RegistryRow {
  std::string registry;
  int root = 0;
  std::string key;
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::string component;
};

struct UpgradeRow {
  std::string upgrade_code;
  std::string version_min;
  std::string version_max;
  int attributes = 0;
  std::string action_property;
};

struct LaunchConditionRow {
  std::string condition;
  std::string description;
};

struct FeatureRow {
  std::string feature;
  std::string parent;
  int level = 0;
  int attributes = 0;
};

struct FeatureComponentRow {
  std::string feature;
  std::string component;
};

struct FeatureConditionRow {
  std::string feature;
  int level = 0;
  std::string condition;
};

struct SequenceRow {
  std::string action;
  std::string condition;
  int sequence = 0;
};

struct CustomActionRow {
  std::string action;
  int type = 0;
  std::string source;
  std::string target;
};

struct ShortcutRow {
  std::string shortcut;
  std::string directory;
  std::string name;
  std::string component;
  std::string target;  // a feature key (advertised) or formatted text
  std::string arguments;
  std::string description;
  std::string icon;
  std::string working_directory;
};

struct CreateFolderRow {
  std::string directory;
  std::string component;
};

struct RemoveFileRow {
  std::string key;
  std::string component;
  std::optional<std::string> file_name;  // wildcards allowed; none removes the folder itself
  std::string directory_property;
  int install_mode = 0;  // 1 on install, 2 on removal, 3 both
};

struct IniFileRow {
  std::string key;
  std::string file_name;
  std::string directory_property;  // empty: the Windows folder
  std::string section;
  std::string entry;
  std::string value;
  int action = 0;
  std::string component;
};

struct EnvironmentRow {
  std::string key;
  std::string name;  // with its action prefix characters
  std::optional<std::string> value;
  std::string component;
};

struct FileHashRow {
  std::string file;
  uint32_t parts[4] = {0, 0, 0, 0};
};

// Summary information fields the engine uses.
struct SummaryFacts {
  std::string template_text;  // "x64;1033"
  std::string revision;       // the package code
  int word_count = 0;         // source image flags
};

class Package {
 public:
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // nullptr with the reason in *error when the file is not a package. The file is only read.
  static std::unique_ptr<Package> Open(const std::string& path, std::string* error);

  // Applies a transform file (already validated) to the tables in memory; false with the reason
  // in *error.
  // suppressed: the transform's error conditions to ignore.
  bool ApplyTransform(const std::string& path, uint32_t suppressed, std::string* error);

  std::optional<std::string> Property(const std::string& name);
  std::map<std::string, std::string> Properties();
  SummaryFacts Summary();
  // The platform part of the summary's template ("x64" of "x64;1033").
  std::string Platform();
  // The tables of the package not in skip, with their numbers of rows.
  std::map<std::string, size_t> TableSizes(const std::set<std::string>& skip = {});

  // Table readers; a table the package lacks reads as empty. false with *error on a bad query.
  bool Directories(std::vector<DirectoryRow>* rows, std::string* error);
  bool Components(std::vector<ComponentRow>* rows, std::string* error);
  bool Files(std::vector<FileRow>* rows, std::string* error);
  bool Media(std::vector<MediaRow>* rows, std::string* error);
  bool Registry(std::vector<RegistryRow>* rows, std::string* error);
  bool Upgrades(std::vector<UpgradeRow>* rows, std::string* error);
  bool LaunchConditions(std::vector<LaunchConditionRow>* rows, std::string* error);
  bool Features(std::vector<FeatureRow>* rows, std::string* error);
  bool FeatureComponents(std::vector<FeatureComponentRow>* rows, std::string* error);
  bool FeatureConditions(std::vector<FeatureConditionRow>* rows, std::string* error);
  // InstallExecuteSequence in sequence order.
  bool ExecuteSequence(std::vector<SequenceRow>* rows, std::string* error);
  bool CustomActions(std::vector<CustomActionRow>* rows, std::string* error);
  bool Shortcuts(std::vector<ShortcutRow>* rows, std::string* error);
  bool CreateFolders(std::vector<CreateFolderRow>* rows, std::string* error);
  bool RemoveFiles(std::vector<RemoveFileRow>* rows, std::string* error);
  bool IniFiles(std::vector<IniFileRow>* rows, std::string* error);
  // RemoveIniFile rows, as IniFile rows with their remove actions (2, 4).
  bool RemoveIniFiles(std::vector<IniFileRow>* rows, std::string* error);
  bool Environment(std::vector<EnvironmentRow>* rows, std::string* error);
  bool FileHashes(std::vector<FileHashRow>* rows, std::string* error);

  // Calls read with a seekable stream of the _Streams table (an embedded cabinet) and returns
  // its result; false with *error when the package has no such stream.
  bool ReadStream(const std::string& name, const std::function<bool(GInputStream*)>& read,
                  std::string* error);
  // The bytes of an Icon (or Binary) table row's data.
  bool ReadBinary(const std::string& table, const std::string& name, std::string* data,
                  std::string* error);

 private:
  explicit Package(LibmsiDatabase* db) : db_(db) {}
  bool HasTable(const std::string& table);

  LibmsiDatabase* db_;
};

}  // namespace launchweave::msi
