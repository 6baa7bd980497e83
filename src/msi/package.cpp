/*
 * Reads an installer package's tables and streams through libmsi, always opening the database
 * read-only. Open first checks the file signature, then opens it and requires a Property table;
 * the Package owns the database handle from then on. Each table reader checks HasTable first, so a
 * package without that table gives no rows and success. ReadRows builds a SELECT over the named
 * columns and ForEachRow feeds every record to a callback. FieldText and FieldInt turn null fields
 * into "" and 0; OptionalFieldText keeps null apart as nullopt.
 */
#include "msi/package.h"

#include "msi/transform.h"

#include <gio/gio.h>
#include <libmsi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/glib_ptr.h"

namespace launchweave::msi {
namespace {

// A null field reads as an empty string; use OptionalFieldText where null must stay distinct from
// "".
std::string FieldText(LibmsiRecord* record, guint field) {
  if (libmsi_record_is_null(record, field)) return {};
  GCharPtr text(libmsi_record_get_string(record, field));
  return text ? std::string(text.get()) : std::string();
}

std::optional<std::string> OptionalFieldText(LibmsiRecord* record, guint field) {
  if (libmsi_record_is_null(record, field)) return std::nullopt;
  return FieldText(record, field);
}

// A null field and LIBMSI_NULL_INT both read as 0, so a missing integer cannot be told from a
// stored 0.
int FieldInt(LibmsiRecord* record, guint field) {
  if (libmsi_record_is_null(record, field)) return 0;
  int value = libmsi_record_get_int(record, field);
  return value == static_cast<int>(LIBMSI_NULL_INT) ? 0 : value;
}

// Runs a query and calls row for every record; false with *error when the query fails.
bool ForEachRow(LibmsiDatabase* db, const std::string& sql,
                const std::function<void(LibmsiRecord*)>& row, std::string* error) {
  GErrorHolder err;
  GObjectPtr<LibmsiQuery> query(libmsi_query_new(db, sql.c_str(), &err.error));
  if (!query) {
    *error = "query failed: " + sql + ": " + err.Message("unknown error");
    return false;
  }
  if (!libmsi_query_execute(query.get(), nullptr, &err.error)) {
    *error = "query failed: " + sql + ": " + err.Message("unknown error");
    return false;
  }
  // Rows are handed to row one at a time as they are fetched, not collected first.
  for (;;) {
    GErrorHolder fetch_error;
    GObjectPtr<LibmsiRecord> record(libmsi_query_fetch(query.get(), &fetch_error.error));
    if (!record) break;  // the end of the rows, or a failure that ends them
    row(record.get());
  }
  // Returns true once the query executes, whatever the number of rows, including none.
  libmsi_query_close(query.get(), nullptr);
  return true;
}

// Doubles embedded single quotes for SQL literals: O'Neil becomes 'O''Neil'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Packages and transforms are compound documents; anything else is refused before libmsi sees
// it (which only warns on stderr, and returns NULL without an error for a package).
bool IsCompoundDocument(const std::string& path, std::string* error) {
  static constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  unsigned char head[8] = {};
  // A missing or unreadable file fails here with its own message, before libmsi is called.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "the file cannot be opened";
    return false;
  }
  size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  // A file shorter than eight bytes also fails, since got is then below sizeof head.
  if (got != sizeof head || std::memcmp(head, kSignature, sizeof head) != 0) {
    *error = "not a Windows Installer file";
    return false;
  }
  return true;
}

}  // namespace

Package::~Package() {
  // The package owns db_ and drops its reference exactly once here.
  if (db_ != nullptr) g_object_unref(db_);
}

std::unique_ptr<Package> Package::Open(const std::string& path, std::string* error) {
  // IsCompoundDocument fills *error on failure.
  if (!IsCompoundDocument(path, error)) return nullptr;
  GErrorHolder err;
  // Read-only even for transforms: libmsi keeps their changes in memory, while a database
  // opened for changes makes a temporary file beside the package (which fails on read-only
  // media and is left behind by a killed install).
  LibmsiDatabase* db =
      libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &err.error);
  if (db == nullptr) {
    // libmsi gives no error for a file that is not a compound document.
    *error = err.Message("not a Windows Installer package");
    return nullptr;
  }
  // The package takes ownership of db here, so the early return below releases it through the
  // destructor.
  auto package = std::unique_ptr<Package>(new Package(db));
  // A valid compound document without a Property table is refused.
  if (!package->HasTable("Property")) {
    *error = "the package has no Property table";
    return nullptr;
  }
  return package;
}

bool Package::ApplyTransform(const std::string& path, uint32_t suppressed, std::string* error) {
  if (!IsCompoundDocument(path, error)) return false;
  // The signature check comes first so that ApplyTransformFile only sees compound documents;
  // suppressed is passed on unchanged.
  return ApplyTransformFile(db_, path, suppressed, error);
}

bool Package::HasTable(const std::string& table) {
  // A failed query leaves found false, so query errors read as "no such table".
  bool found = false;
  std::string ignored;
  ForEachRow(
      db_, "SELECT `Name` FROM `_Tables` WHERE `Name` = " + Quote(table),
      [&](LibmsiRecord*) { found = true; }, &ignored);
  return found;
}

std::optional<std::string> Package::Property(const std::string& name) {
  std::optional<std::string> value;
  std::string ignored;
  ForEachRow(
      db_, "SELECT * FROM Property WHERE Property = " + Quote(name),
      [&](LibmsiRecord* record) {
        // Only the first matching row counts; its second column holds the value.
        if (!value) value = FieldText(record, 2);
      },
      &ignored);
  return value;
}

std::map<std::string, std::string> Package::Properties() {
  std::map<std::string, std::string> values;
  std::string ignored;
  ForEachRow(
      db_, "SELECT `Property`, `Value` FROM `Property`",
      [&](LibmsiRecord* record) { values[FieldText(record, 1)] = FieldText(record, 2); }, &ignored);
  return values;
}

SummaryFacts Package::Summary() {
  SummaryFacts facts;
  GErrorHolder err;
  GObjectPtr<LibmsiSummaryInfo> info(libmsi_summary_info_new(db_, 0, &err.error));
  // Without summary information every field keeps its default.
  if (!info) return facts;
  auto text = [&](LibmsiProperty property) {
    GErrorHolder get_error;
    if (libmsi_summary_info_get_property_type(info.get(), property, &get_error.error) !=
        LIBMSI_PROPERTY_TYPE_STRING) {
      return std::string();
    }
    const gchar* value = libmsi_summary_info_get_string(info.get(), property, &get_error.error);
    return std::string(value != nullptr ? value : "");
  };
  // A property whose type is not string gives an empty string instead of failing.
  facts.template_text = text(LIBMSI_PROPERTY_TEMPLATE);
  facts.revision = text(LIBMSI_PROPERTY_UUID);
  GErrorHolder int_error;
  // word_count keeps its default unless the property is an integer.
  if (libmsi_summary_info_get_property_type(info.get(), LIBMSI_PROPERTY_SOURCE, &int_error.error) ==
      LIBMSI_PROPERTY_TYPE_INT) {
    facts.word_count = libmsi_summary_info_get_int(info.get(), LIBMSI_PROPERTY_SOURCE, nullptr);
  }
  return facts;
}

std::string Package::Platform() {
  std::string value = Summary().template_text;
  // "x64;1033" gives "x64"; text without ';' is returned whole, and an empty template gives "".
  return value.substr(0, value.find(';'));
}

// All names are collected before any table is counted, so no two queries are open at once.
std::map<std::string, size_t> Package::TableSizes(const std::set<std::string>& skip) {
  std::vector<std::string> names;
  std::string ignored;
  ForEachRow(
      db_, "SELECT `Name` FROM `_Tables`",
      [&](LibmsiRecord* record) { names.push_back(FieldText(record, 1)); }, &ignored);
  std::map<std::string, size_t> sizes;
  for (const auto& name : names) {
    // Skipped tables are left out of the map, not recorded as zero.
    if (skip.count(name) != 0) continue;
    size_t rows = 0;
    ForEachRow(
        db_, "SELECT * FROM `" + name + "`", [&](LibmsiRecord*) { ++rows; }, &ignored);
    sizes[name] = rows;
  }
  return sizes;
}

bool Package::ReadBinary(const std::string& table, const std::string& name, std::string* data,
                         std::string* error) {
  // Cleared first, so data holds no earlier contents when this returns false.
  data->clear();
  bool found = false;
  bool ok = ForEachRow(
      db_, "SELECT `Data` FROM `" + table + "` WHERE `Name` = " + Quote(name),
      [&](LibmsiRecord* r) {
        // Only the first matching row is read.
        if (found) return;
        found = true;
        GObjectPtr<GInputStream> in(libmsi_record_get_stream(r, 1));
        // A row without a stream still counts as found, with data left empty.
        if (!in) return;
        char buffer[16384];
        for (;;) {
          gssize n = g_input_stream_read(in.get(), buffer, sizeof buffer, nullptr, nullptr);
          // The loop stops on end of stream (0) or a read error (negative); bytes already read are
          // kept.
          if (n <= 0) break;
          data->append(buffer, static_cast<size_t>(n));
        }
      },
      error);
  if (!ok) return false;
  if (!found) {
    *error = "the table " + table + " has no row " + name;
    return false;
  }
  return true;
}

namespace {

// A reader for one table: the query's columns in order; each row goes to add.
bool ReadRows(LibmsiDatabase* db, const std::string& table, const std::vector<const char*>& columns,
              const std::function<void(LibmsiRecord*)>& add, std::string* error) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) {
    // For {"A", "B"} and table T this builds SELECT `A`, `B` FROM `T`.
    sql += (i == 0 ? "`" : ", `") + std::string(columns[i]) + "`";
  }
  sql += " FROM `" + table + "`";
  return ForEachRow(db, sql, add, error);
}

}  // namespace

bool Package::Directories(std::vector<DirectoryRow>* rows, std::string* error) {
  rows->clear();
  // A missing Directory table gives no rows and true, so a package without one is accepted.
  if (!HasTable("Directory")) return true;
  return ReadRows(
      db_, "Directory", {"Directory", "Directory_Parent", "DefaultDir"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldText(r, 2), FieldText(r, 3)});
      },
      error);
}

bool Package::Components(std::vector<ComponentRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Component")) return true;
  return ReadRows(
      db_, "Component",
      {"Component", "ComponentId", "Directory_", "Attributes", "Condition", "KeyPath"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldText(r, 2), FieldText(r, 3), FieldInt(r, 4),
                         FieldText(r, 5), FieldText(r, 6)});
      },
      error);
}

bool Package::Files(std::vector<FileRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("File")) return true;
  return ReadRows(
      db_, "File",
      {"File", "Component_", "FileName", "FileSize", "Version", "Attributes", "Sequence"},
      [&](LibmsiRecord* r) {
        // A null FileSize, Attributes or Sequence reads as 0.
        rows->push_back({FieldText(r, 1), FieldText(r, 2), FieldText(r, 3), FieldInt(r, 4),
                         FieldText(r, 5), FieldInt(r, 6), FieldInt(r, 7)});
      },
      error);
}

bool Package::Media(std::vector<MediaRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Media")) return true;
  return ReadRows(
      db_, "Media", {"DiskId", "LastSequence", "Cabinet"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldInt(r, 1), FieldInt(r, 2), FieldText(r, 3)});
      },
      error);
}

bool Package::Registry(std::vector<RegistryRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Registry")) return true;
  return ReadRows(
      db_, "Registry", {"Registry", "Root", "Key", "Name", "Value", "Component_"},
      [&](LibmsiRecord* r) {
        // Name and Value stay optional, so a null value remains distinct from an empty one.
        rows->push_back({FieldText(r, 1), FieldInt(r, 2), FieldText(r, 3), OptionalFieldText(r, 4),
                         OptionalFieldText(r, 5), FieldText(r, 6)});
      },
      error);
}

bool Package::Upgrades(std::vector<UpgradeRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Upgrade")) return true;
  return ReadRows(
      db_, "Upgrade", {"UpgradeCode", "VersionMin", "VersionMax", "Attributes", "ActionProperty"},
      [&](LibmsiRecord* r) {
        rows->push_back(
            {FieldText(r, 1), FieldText(r, 2), FieldText(r, 3), FieldInt(r, 4), FieldText(r, 5)});
      },
      error);
}

bool Package::LaunchConditions(std::vector<LaunchConditionRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("LaunchCondition")) return true;
  return ReadRows(
      db_, "LaunchCondition", {"Condition", "Description"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldText(r, 2)});
      },
      error);
}

bool Package::Features(std::vector<FeatureRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Feature")) return true;
  return ReadRows(
      db_, "Feature", {"Feature", "Feature_Parent", "Level", "Attributes"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldText(r, 2), FieldInt(r, 3), FieldInt(r, 4)});
      },
      error);
}

bool Package::FeatureComponents(std::vector<FeatureComponentRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("FeatureComponents")) return true;
  return ReadRows(
      db_, "FeatureComponents", {"Feature_", "Component_"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldText(r, 2)});
      },
      error);
}

bool Package::FeatureConditions(std::vector<FeatureConditionRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Condition")) return true;
  return ReadRows(
      db_, "Condition", {"Feature_", "Level", "Condition"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldInt(r, 2), FieldText(r, 3)});
      },
      error);
}

bool Package::ExecuteSequence(std::vector<SequenceRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("InstallExecuteSequence")) return true;
  bool ok = ReadRows(
      db_, "InstallExecuteSequence", {"Action", "Condition", "Sequence"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldText(r, 2), FieldInt(r, 3)});
      },
      error);
  // A stable sort keeps rows with equal Sequence in table order; it also sorts whatever rows were
  // read before a failure.
  std::stable_sort(rows->begin(), rows->end(), [](const SequenceRow& a, const SequenceRow& b) {
    return a.sequence < b.sequence;
  });
  return ok;
}

bool Package::CustomActions(std::vector<CustomActionRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("CustomAction")) return true;
  return ReadRows(
      db_, "CustomAction", {"Action", "Type", "Source", "Target"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldInt(r, 2), FieldText(r, 3), FieldText(r, 4)});
      },
      error);
}

bool Package::Shortcuts(std::vector<ShortcutRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Shortcut")) return true;
  return ReadRows(
      db_, "Shortcut",
      {"Shortcut", "Directory_", "Name", "Component_", "Target", "Arguments", "Description",
       "Icon_", "WkDir"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldText(r, 2), FieldText(r, 3), FieldText(r, 4),
                         FieldText(r, 5), FieldText(r, 6), FieldText(r, 7), FieldText(r, 8),
                         FieldText(r, 9)});
      },
      error);
}

bool Package::CreateFolders(std::vector<CreateFolderRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("CreateFolder")) return true;
  return ReadRows(
      db_, "CreateFolder", {"Directory_", "Component_"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldText(r, 2)});
      },
      error);
}

bool Package::RemoveFiles(std::vector<RemoveFileRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("RemoveFile")) return true;
  return ReadRows(
      db_, "RemoveFile", {"FileKey", "Component_", "FileName", "DirProperty", "InstallMode"},
      [&](LibmsiRecord* r) {
        // FileName stays optional, so a null file name is kept apart from an empty one.
        rows->push_back({FieldText(r, 1), FieldText(r, 2), OptionalFieldText(r, 3), FieldText(r, 4),
                         FieldInt(r, 5)});
      },
      error);
}

bool Package::IniFiles(std::vector<IniFileRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("IniFile")) return true;
  return ReadRows(
      db_, "IniFile",
      {"IniFile", "FileName", "DirProperty", "Section", "Key", "Value", "Action", "Component_"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldText(r, 2), FieldText(r, 3), FieldText(r, 4),
                         FieldText(r, 5), FieldText(r, 6), FieldInt(r, 7), FieldText(r, 8)});
      },
      error);
}

bool Package::RemoveIniFiles(std::vector<IniFileRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("RemoveIniFile")) return true;
  return ReadRows(
      db_, "RemoveIniFile",
      {"RemoveIniFile", "FileName", "DirProperty", "Section", "Key", "Value", "Action",
       "Component_"},
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldText(r, 2), FieldText(r, 3), FieldText(r, 4),
                         FieldText(r, 5), FieldText(r, 6), FieldInt(r, 7), FieldText(r, 8)});
      },
      error);
}

bool Package::Environment(std::vector<EnvironmentRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Environment")) return true;
  return ReadRows(
      db_, "Environment", {"Environment", "Name", "Value", "Component_"},
      [&](LibmsiRecord* r) {
        // Value stays optional, so a null value is kept apart from an empty one.
        rows->push_back(
            {FieldText(r, 1), FieldText(r, 2), OptionalFieldText(r, 3), FieldText(r, 4)});
      },
      error);
}

bool Package::FileHashes(std::vector<FileHashRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("MsiFileHash")) return true;
  return ReadRows(
      db_, "MsiFileHash", {"File_", "HashPart1", "HashPart2", "HashPart3", "HashPart4"},
      [&](LibmsiRecord* r) {
        FileHashRow row;
        row.file = FieldText(r, 1);
        // Signed values keep their bits in the uint32_t cast, so -1 becomes 0xFFFFFFFF; a null
        // part becomes 0.
        for (guint i = 0; i < 4; ++i) row.parts[i] = static_cast<uint32_t>(FieldInt(r, 2 + i));
        rows->push_back(row);
      },
      error);
}

bool Package::ReadStream(const std::string& name, const std::function<bool(GInputStream*)>& read,
                         std::string* error) {
  bool found = false;
  bool result = false;
  bool ok = ForEachRow(
      db_, "SELECT `Data` FROM `_Streams` WHERE `Name` = " + Quote(name),
      [&](LibmsiRecord* r) {
        // Only the first row named name is handed to read.
        if (found) return;
        found = true;
        GObjectPtr<GInputStream> in(libmsi_record_get_stream(r, 1));
        if (!in) {
          *error = "stream " + name + " cannot be read";
          return;
        }
        // The result is whatever read returns for the stream.
        result = read(in.get());
      },
      error);
  if (!ok) return false;
  // A missing stream sets *error and returns false, because result is still false.
  if (!found) *error = "the package has no stream " + name;
  return result;
}

}  // namespace launchweave::msi
