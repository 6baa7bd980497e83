/*
 * Opens a Windows Installer package read-only through libmsi and reads its tables, summary and
 * streams. Open first checks the compound-document signature, then opens the database and requires
 * a Property table. Each table reader clears its output, returns early when HasTable finds no such
 * table, and otherwise runs a SELECT through ForEachRow, turning each record's fields into row
 * structs with the FieldText, OptionalFieldText and FieldInt helpers. String literals in the SQL
 * go through Quote. The database handle in db_ belongs to the Package and is released by its
 * destructor.
 */
#include "platform/msi/package.h"

#include <gio/gio.h>
#include <libmsi.h>

#include <cstdio>
#include <cstring>
#include <functional>

namespace launchweave::platform::msi {
namespace {

// Lets a unique_ptr drop a GObject reference with g_object_unref when it goes out of scope.
template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Owns the GError that a libmsi call fills through its out-parameter and frees it at scope end.
// Message gives the error text, or the fallback when no error or no message was set.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  std::string Message(const char* fallback) const {
    return error != nullptr && error->message != nullptr ? error->message : fallback;
  }
};

// A null field reads as an empty string. Otherwise the text libmsi allocates is copied into a
// std::string and then freed with g_free.
std::string FieldText(LibmsiRecord* record, guint field) {
  if (libmsi_record_is_null(record, field)) return {};
  gchar* text = libmsi_record_get_string(record, field);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// Keeps a null field apart from an empty one. Registry uses this for the optional Name and Value
// columns.
std::optional<std::string> OptionalFieldText(LibmsiRecord* record, guint field) {
  if (libmsi_record_is_null(record, field)) return std::nullopt;
  return FieldText(record, field);
}

// A null field and the LIBMSI_NULL_INT marker both read as 0, so callers cannot tell a missing
// integer from a stored zero.
int FieldInt(LibmsiRecord* record, guint field) {
  if (libmsi_record_is_null(record, field)) return 0;
  int value = libmsi_record_get_int(record, field);
  return value == static_cast<int>(LIBMSI_NULL_INT) ? 0 : value;
}

// Runs a query and calls row for every record; false with *error when the query fails.
bool ForEachRow(LibmsiDatabase* db, const std::string& sql,
                const std::function<void(LibmsiRecord*)>& row, std::string* error) {
  ErrorHolder err;
  GObjectPtr<LibmsiQuery> query(libmsi_query_new(db, sql.c_str(), &err.error));
  if (!query) {
    *error = "query failed: " + sql + ": " + err.Message("unknown error");
    return false;
  }
  if (!libmsi_query_execute(query.get(), nullptr, &err.error)) {
    *error = "query failed: " + sql + ": " + err.Message("unknown error");
    return false;
  }
  // Each pass owns its own record and fetch error, so both are released before the next fetch. A
  // fetch error is dropped, and the function still returns true with the rows seen so far.
  for (;;) {
    ErrorHolder fetch_error;
    GObjectPtr<LibmsiRecord> record(libmsi_query_fetch(query.get(), &fetch_error.error));
    if (!record) break;  // the end of the rows, or a failure that ends them
    row(record.get());
  }
  libmsi_query_close(query.get(), nullptr);
  return true;
}

// Builds an SQL string literal and doubles each embedded quote. For example, a'b becomes 'a''b'.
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
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "the file cannot be opened";
    return false;
  }
  size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  // A file shorter than eight bytes fails here too, because got is then less than sizeof head.
  if (got != sizeof head || std::memcmp(head, kSignature, sizeof head) != 0) {
    *error = "not a Windows Installer file";
    return false;
  }
  return true;
}

}  // namespace

// db_ is set only through the private constructor, which Open alone calls.
Package::~Package() {
  if (db_ != nullptr) g_object_unref(db_);
}

std::unique_ptr<Package> Package::Open(const std::string& path, std::string* error) {
  // The signature check comes first because libmsi returns NULL with no GError for other files,
  // which would leave no reason to report.
  if (!IsCompoundDocument(path, error)) return nullptr;
  ErrorHolder err;
  LibmsiDatabase* db =
      libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &err.error);
  if (db == nullptr) {
    // libmsi gives no error for a file that is not a compound document.
    *error = err.Message("not a Windows Installer package");
    return nullptr;
  }
  // The Package is built before the Property check, so returning nullptr on that path destroys it
  // and releases db.
  auto package = std::unique_ptr<Package>(new Package(db));
  if (!package->HasTable("Property")) {
    *error = "the package has no Property table";
    return nullptr;
  }
  return package;
}

bool Package::ApplyTransform(const std::string& path, std::string* error) {
  if (!IsCompoundDocument(path, error)) return false;
  ErrorHolder err;
  // The transform file gets the same signature check first, so a failure always comes with a
  // reason in *error.
  if (!libmsi_database_apply_transform(db_, path.c_str(), &err.error)) {
    *error = err.Message("the transform cannot be applied");
    return false;
  }
  return true;
}

// Looks the name up in the _Tables catalog. A failed query is ignored, so the table reads as
// absent.
bool Package::HasTable(const std::string& table) {
  bool found = false;
  std::string ignored;
  ForEachRow(
      db_, "SELECT `Name` FROM `_Tables` WHERE `Name` = " + Quote(table),
      [&](LibmsiRecord*) { found = true; }, &ignored);
  return found;
}

// Uses the second column of SELECT *, the Value column after the Property key. Only the first
// matching row counts. No row, or a failed query, gives nullopt.
std::optional<std::string> Package::Property(const std::string& name) {
  std::optional<std::string> value;
  std::string ignored;
  ForEachRow(
      db_, "SELECT * FROM Property WHERE Property = " + Quote(name),
      [&](LibmsiRecord* record) {
        if (!value) value = FieldText(record, 2);
      },
      &ignored);
  return value;
}

// If a key appears twice, the later row wins. A failed query gives an empty or partial map with no
// error.
std::map<std::string, std::string> Package::Properties() {
  std::map<std::string, std::string> values;
  std::string ignored;
  ForEachRow(
      db_, "SELECT `Property`, `Value` FROM `Property`",
      [&](LibmsiRecord* record) { values[FieldText(record, 1)] = FieldText(record, 2); }, &ignored);
  return values;
}

// Returns the part of the summary's template before the first ';'. For example, "x64;1033" gives
// "x64". With no ';', find returns npos and substr keeps the whole string. A summary that cannot
// be read gives an empty string.
std::string Package::Platform() {
  ErrorHolder err;
  GObjectPtr<LibmsiSummaryInfo> info(libmsi_summary_info_new(db_, 0, &err.error));
  if (!info) return {};
  ErrorHolder get_error;
  const gchar* text =
      libmsi_summary_info_get_string(info.get(), LIBMSI_PROPERTY_TEMPLATE, &get_error.error);
  std::string value = text != nullptr ? text : "";
  return value.substr(0, value.find(';'));
}

bool Package::Directories(std::vector<DirectoryRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Directory")) return true;
  return ForEachRow(
      db_, "SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`",
      [&](LibmsiRecord* r) {
        // Fields come in SELECT order. A null parent reads as an empty string, which marks a root.
        rows->push_back({FieldText(r, 1), FieldText(r, 2), FieldText(r, 3)});
      },
      error);
}

bool Package::Components(std::vector<ComponentRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Component")) return true;
  return ForEachRow(
      db_, "SELECT `Component`, `Directory_`, `Attributes`, `Condition` FROM `Component`",
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldText(r, 2), FieldInt(r, 3), FieldText(r, 4)});
      },
      error);
}

bool Package::Files(std::vector<FileRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("File")) return true;
  return ForEachRow(
      db_, "SELECT `File`, `Component_`, `FileName`, `FileSize`, `Sequence` FROM `File`",
      [&](LibmsiRecord* r) {
        // FileSize is read through FieldInt as an int and only then widened into the int64_t size.
        rows->push_back(
            {FieldText(r, 1), FieldText(r, 2), FieldText(r, 3), FieldInt(r, 4), FieldInt(r, 5)});
      },
      error);
}

bool Package::Media(std::vector<MediaRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Media")) return true;
  return ForEachRow(
      db_, "SELECT `DiskId`, `LastSequence`, `Cabinet` FROM `Media`",
      [&](LibmsiRecord* r) {
        rows->push_back({FieldInt(r, 1), FieldInt(r, 2), FieldText(r, 3)});
      },
      error);
}

bool Package::Registry(std::vector<RegistryRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Registry")) return true;
  return ForEachRow(
      db_, "SELECT `Registry`, `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`",
      [&](LibmsiRecord* r) {
        // Root stays a raw integer. Name and Value keep null apart from empty.
        rows->push_back({FieldText(r, 1), FieldInt(r, 2), FieldText(r, 3), OptionalFieldText(r, 4),
                         OptionalFieldText(r, 5), FieldText(r, 6)});
      },
      error);
}

bool Package::Upgrades(std::vector<UpgradeRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("Upgrade")) return true;
  return ForEachRow(
      db_,
      "SELECT `UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty` FROM "
      "`Upgrade`",
      [&](LibmsiRecord* r) {
        rows->push_back(
            {FieldText(r, 1), FieldText(r, 2), FieldText(r, 3), FieldInt(r, 4), FieldText(r, 5)});
      },
      error);
}

bool Package::LaunchConditions(std::vector<LaunchConditionRow>* rows, std::string* error) {
  rows->clear();
  if (!HasTable("LaunchCondition")) return true;
  return ForEachRow(
      db_, "SELECT `Condition`, `Description` FROM `LaunchCondition`",
      [&](LibmsiRecord* r) {
        rows->push_back({FieldText(r, 1), FieldText(r, 2)});
      },
      error);
}

// The query has no ORDER BY, so actions come in the order libmsi returns the rows, not sorted by
// Sequence.
bool Package::ExecuteSequence(std::vector<std::string>* actions, std::string* error) {
  actions->clear();
  if (!HasTable("InstallExecuteSequence")) return true;
  return ForEachRow(
      db_, "SELECT `Action` FROM `InstallExecuteSequence`",
      [&](LibmsiRecord* r) { actions->push_back(FieldText(r, 1)); }, error);
}

// Only the first matching row is used. result stays false when no row matches or the record yields
// no stream. When read itself returns false, *error is left unchanged.
bool Package::ReadStream(const std::string& name, const std::function<bool(GInputStream*)>& read,
                         std::string* error) {
  bool found = false;
  bool result = false;
  bool ok = ForEachRow(
      db_, "SELECT `Data` FROM `_Streams` WHERE `Name` = " + Quote(name),
      [&](LibmsiRecord* r) {
        if (found) return;
        found = true;
        GObjectPtr<GInputStream> in(libmsi_record_get_stream(r, 1));
        if (!in) {
          *error = "stream " + name + " cannot be read";
          return;
        }
        result = read(in.get());
      },
      error);
  // A failed query has already set *error through ForEachRow.
  if (!ok) return false;
  if (!found) *error = "the package has no stream " + name;
  return result;
}

}  // namespace launchweave::platform::msi
