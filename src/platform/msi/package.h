// A Windows Installer package opened read-only with libmsi: its Property table, the tables the
// engine installs from, and its cabinet streams. Any thread; one thread per object.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _LibmsiDatabase LibmsiDatabase;
typedef struct _GInputStream GInputStream;

namespace launchweave::platform::msi {

struct DirectoryRow {
  std::string directory;
  std::string parent;  // empty for a root
  std::string default_dir;
};

struct ComponentRow {
  std::string component;
  std::string directory;
  int attributes = 0;
  std::string condition;
};

struct FileRow {
  std::string file;  // the key; also the entry name in the cabinet
  std::string component;
  std::string file_name;
  int64_t size = 0;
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

class Package {
 public:
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // nullptr with the reason in *error when the file is not a package.
  static std::unique_ptr<Package> Open(const std::string& path, std::string* error);

  // Applies a transform file; false with the reason in *error.
  bool ApplyTransform(const std::string& path, std::string* error);

  std::optional<std::string> Property(const std::string& name);
  std::map<std::string, std::string> Properties();
  // "x64;1033": the platform part of the summary's template.
  std::string Platform();

  // Table readers; a table the package lacks reads as empty. false with *error on a bad query.
  bool Directories(std::vector<DirectoryRow>* rows, std::string* error);
  bool Components(std::vector<ComponentRow>* rows, std::string* error);
  bool Files(std::vector<FileRow>* rows, std::string* error);
  bool Media(std::vector<MediaRow>* rows, std::string* error);
  bool Registry(std::vector<RegistryRow>* rows, std::string* error);
  bool Upgrades(std::vector<UpgradeRow>* rows, std::string* error);
  bool LaunchConditions(std::vector<LaunchConditionRow>* rows, std::string* error);
  // Action names of InstallExecuteSequence.
  bool ExecuteSequence(std::vector<std::string>* actions, std::string* error);

  // Calls read with a seekable stream of the _Streams table (an embedded cabinet) and returns
  // its result; false with *error when the package has no such stream.
  bool ReadStream(const std::string& name, const std::function<bool(GInputStream*)>& read,
                  std::string* error);

 private:
  explicit Package(LibmsiDatabase* db) : db_(db) {}
  bool HasTable(const std::string& table);

  LibmsiDatabase* db_;
};

}  // namespace launchweave::platform::msi
