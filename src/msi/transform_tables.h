// The tables of a package as transforms see them: columns with their stored types, rows of typed
// cells keyed by their key columns, read (and changed) through libmsi. Shared by applying
// transforms here and by making them in the publisher's tool. Any thread; one thread per object.
#pragma once

#include <gio/gio.h>
#include <gsf/gsf-utils.h>
#include <libmsi.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "msi/platform_names.h"
#include "platform/glib_ptr.h"
#include "platform/text.h"

namespace launchweave::msi {

// The summary information's stream in a package or transform.
inline constexpr const char* kSummaryStream = "\005SummaryInformation";

// libgsf is set up once per process before its first use.
inline void InitGsf() {
  // The lambda in this function-local static runs once per process, and C++ makes that first run
  // thread-safe, so every later call skips gsf_init.
  static const bool initialised = [] {
    gsf_init();
    return true;
  }();
  (void)initialised;
}

// Column type bits as stored in _Columns.
constexpr int kTypeValid = 0x0100;
// The string and valid bits together, with nothing else but nullable, mark a stream (binary)
// column; string plus a width in the low byte marks a text column.
constexpr int kTypeString = 0x0800;
constexpr int kTypeNullable = 0x1000;
constexpr int kTypeKey = 0x2000;

// Column types are read as bits: key from kTypeKey, binary when the type without nullable is
// exactly 0x0900 (so 0x1900 is binary and 0x0948 is text), and a width of 2 bytes when the low
// byte is at most 2, else 4.
struct Column {
  std::string name;
  int type = 0;
  bool key() const { return (type & kTypeKey) != 0; }
  bool binary() const { return (type & ~kTypeNullable) == (kTypeString | kTypeValid); }
  bool string() const { return (type & kTypeString) != 0 && !binary(); }
  int int_width() const { return (type & 0xFF) <= 2 ? 2 : 4; }
};

// Two null cells compare equal whatever their text and number hold; non-null cells must match in
// both.
struct Cell {
  bool null = true;
  std::string text;  // a string, or a stream's bytes
  int32_t number = 0;
  bool operator==(const Cell& o) const {
    return null == o.null && (null || (text == o.text && number == o.number));
  }
};
using Row = std::vector<Cell>;

struct Table {
  std::vector<Column> columns;
  // Keyed by KeyOf over the key columns, so two fetched rows with the same key leave only the
  // later one.
  std::map<std::string, Row> rows;  // by key
};

// A package database: owned when opened here, else the caller's.
class Database {
 public:
  // Opened read-only and marked owned, so the destructor drops the reference; libmsi's own error
  // message is replaced by the path-based one.
  static std::unique_ptr<Database> Open(const std::string& path, std::string* error) {
    GErrorHolder err;
    LibmsiDatabase* db =
        libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &err.error);
    if (db == nullptr) {
      *error = path + " is not a Windows Installer package";
      return nullptr;
    }
    return std::unique_ptr<Database>(new Database(db, true));
  }
  // A database the caller owns.
  explicit Database(LibmsiDatabase* db) : db_(db), owned_(false) {}
  ~Database() {
    if (owned_) g_object_unref(db_);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  LibmsiDatabase* get() const { return db_; }

  // Runs a statement with ? markers filled from params (may be null).
  bool Exec(const std::string& sql, LibmsiRecord* params, std::string* error) {
    GErrorHolder err;
    // On a failed new or execute the GObjectPtr still releases whatever query was made; only a
    // successful run is closed explicitly.
    GObjectPtr<LibmsiQuery> query(libmsi_query_new(db_, sql.c_str(), &err.error));
    if (!query || !libmsi_query_execute(query.get(), params, &err.error)) {
      *error = "query failed: " + sql + ": " + err.Message("unknown error");
      return false;
    }
    libmsi_query_close(query.get(), nullptr);
    return true;
  }

  bool Columns(const std::string& name, std::vector<Column>* columns, std::string* error) {
    // _Columns rows may arrive in any order; keying by Number sorts them, so the vector ends up in
    // column-number order.
    std::map<int, Column> by_number;
    if (!Query(
            "SELECT `Number`, `Name`, `Type` FROM `_Columns` WHERE `Table` = '" + name + "'",
            [&](LibmsiRecord* r) {
              by_number[libmsi_record_get_int(r, 1)] = {Field(r, 2), libmsi_record_get_int(r, 3)};
            },
            error)) {
      return false;
    }
    columns->clear();
    for (const auto& [number, column] : by_number) columns->push_back(column);
    return true;
  }

  bool Query(const std::string& sql, const std::function<void(LibmsiRecord*)>& row,
             std::string* error) {
    GErrorHolder err;
    GObjectPtr<LibmsiQuery> query(libmsi_query_new(db_, sql.c_str(), &err.error));
    if (!query || !libmsi_query_execute(query.get(), nullptr, &err.error)) {
      *error = "query failed: " + sql + ": " + err.Message("unknown error");
      return false;
    }
    // Fetching stops at the first null record; a fetch error ends the loop just as the last row
    // does, and the call still returns true.
    for (;;) {
      GErrorHolder fetch;
      GObjectPtr<LibmsiRecord> record(libmsi_query_fetch(query.get(), &fetch.error));
      if (!record) break;
      row(record.get());
    }
    libmsi_query_close(query.get(), nullptr);
    return true;
  }

  static std::string Field(LibmsiRecord* r, guint i) {
    // A null field and an empty one both come back as "".
    if (libmsi_record_is_null(r, i)) return {};
    GCharPtr text(libmsi_record_get_string(r, i));
    return text ? std::string(text.get()) : std::string();
  }

  bool TableNames(std::set<std::string>* names, std::string* error) {
    return Query(
        "SELECT `Name` FROM `_Tables`", [&](LibmsiRecord* r) { names->insert(Field(r, 1)); },
        error);
  }

  bool ReadTable(const std::string& name, Table* table, std::string* error) {
    if (!Columns(name, &table->columns, error)) return false;
    return Query(
        "SELECT * FROM `" + name + "`",
        [&](LibmsiRecord* r) {
          // Cells start null and stay so unless a field has a value: streams are read whole, an
          // empty string counts as null, and LIBMSI_NULL_INT counts as a null integer.
          Row row(table->columns.size());
          for (size_t i = 0; i < table->columns.size(); ++i) {
            guint field = static_cast<guint>(i + 1);
            const Column& c = table->columns[i];
            if (libmsi_record_is_null(r, field)) continue;
            Cell& cell = row[i];
            if (c.binary()) {
              GObjectPtr<GInputStream> in(libmsi_record_get_stream(r, field));
              if (!in) continue;
              cell.null = false;
              char buffer[16384];
              for (;;) {
                // A read error (-1) and end of stream (0) both stop the copy, keeping the bytes
                // read so far.
                gssize n = g_input_stream_read(in.get(), buffer, sizeof buffer, nullptr, nullptr);
                if (n <= 0) break;
                cell.text.append(buffer, static_cast<size_t>(n));
              }
            } else if (c.string()) {
              cell.null = false;
              cell.text = Field(r, field);
              if (cell.text.empty()) cell.null = true;  // the string pool keeps "" as null
            } else {
              int value = libmsi_record_get_int(r, field);
              if (value == static_cast<int>(LIBMSI_NULL_INT)) continue;
              cell.null = false;
              cell.number = value;
            }
          }
          table->rows[KeyOf(table->columns, row)] = std::move(row);
        },
        error);
  }

  // The code page of the string pool (0: neutral).
  int Codepage() {
    // The export goes to a temporary file that is unlinked at once, so it vanishes when fd is
    // closed; any failure to create it gives the neutral 0.
    char path[] = "/tmp/lw-codepage-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 0;
    unlink(path);
    libmsi_database_export(db_, "_ForceCodepage", fd, nullptr);
    lseek(fd, 0, SEEK_SET);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    close(fd);
    // "\r\n\r\n<codepage>\t_ForceCodepage\r\n"
    size_t tab = text.find("\t_ForceCodepage");
    if (tab == std::string::npos) return 0;
    // Walks back from the tab to the previous newline: in "\r\n\r\n1252\t_ForceCodepage\r\n" the
    // digits "1252" give 1252. With no newline, npos + 1 wraps to 0 and the text from the start is
    // parsed.
    size_t start = text.find_last_of("\n", tab);
    return static_cast<int>(ParseLeadingInteger(text.substr(start + 1, tab - start - 1)));
  }

  std::string SummaryText(LibmsiProperty property) {
    GErrorHolder err;
    // A fresh summary handle is opened on each call; a property that is missing or not of type
    // string yields "".
    GObjectPtr<LibmsiSummaryInfo> info(libmsi_summary_info_new(db_, 0, &err.error));
    if (!info) return {};
    GErrorHolder get;
    if (libmsi_summary_info_get_property_type(info.get(), property, &get.error) !=
        LIBMSI_PROPERTY_TYPE_STRING) {
      return {};
    }
    const gchar* text = libmsi_summary_info_get_string(info.get(), property, &get.error);
    return text != nullptr ? text : "";
  }

  int SummaryInt(LibmsiProperty property) {
    GErrorHolder err;
    // Same as SummaryText, but any property that is not an integer yields 0.
    GObjectPtr<LibmsiSummaryInfo> info(libmsi_summary_info_new(db_, 0, &err.error));
    if (!info) return 0;
    GErrorHolder get;
    if (libmsi_summary_info_get_property_type(info.get(), property, &get.error) !=
        LIBMSI_PROPERTY_TYPE_INT) {
      return 0;
    }
    return libmsi_summary_info_get_int(info.get(), property, &get.error);
  }

  std::string Property(const std::string& name) {
    std::string value;
    std::string ignored;
    // Query errors are dropped, so a missing Property table or row gives ""; if several rows
    // match, the last one fetched wins.
    Query(
        "SELECT `Value` FROM `Property` WHERE `Property` = '" + name + "'",
        [&](LibmsiRecord* r) { value = Field(r, 1); }, &ignored);
    return value;
  }

  static std::string KeyOf(const std::vector<Column>& columns, const Row& row) {
    std::string key;
    // Each key column adds its text (or decimal number) and a NUL separator, so keys "A" and 7
    // give "A\0" "7\0", and ("a","bc") stays distinct from ("ab","c"); a null key is written as
    // "\x01".
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!columns[i].key()) continue;
      const Cell& c = row[i];
      key += c.null ? std::string("\x01") : columns[i].string() ? c.text : std::to_string(c.number);
      key += '\0';
    }
    return key;
  }

 private:
  // Reached only from Open, which passes owned = true.
  Database(LibmsiDatabase* db, bool owned) : db_(db), owned_(owned) {}
  LibmsiDatabase* db_;
  bool owned_;
};

// Whether column i is in a record with this mask.
inline bool InRecord(uint32_t mask, const Column& column, size_t i) {
  // With bit 0 set, the mask's bits above 8 are a count of leading columns (0x0301 covers columns
  // 0 to 2); otherwise key columns are always present and another column i is present when bit i
  // is set.
  if (mask & 1) return i < (mask >> 8);
  return column.key() || (mask & (1u << i)) != 0;
}

// Stream names in a compound file are packed: two name characters of [0-9A-Za-z._] make one
// UTF-16 unit above 0x3800; table streams start with 0x4840.
inline int PackChar(char c) {
  // Maps the 64 packable characters to six-bit values: digits 0-9, upper case 10-35, lower case
  // 36-61, '.' 62 and '_' 63.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  if (c == '.') return 62;
  if (c == '_') return 63;
  return -1;
}

// A pair of packable characters becomes 0x3800 + first + (second << 6), so "AB" gives 0x3800 + 10
// + 704 = 0x3ACA. A packable character with no packable partner becomes 0x4800 + value, and other
// characters pass through unchanged.
inline std::string EncodeStreamName(const std::string& name, bool table) {
  std::u16string out;
  if (table) out += static_cast<char16_t>(0x4840);
  std::u16string in = Utf8ToUtf16(name);
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t ch = in[i];
    int packed = ch < 0x80 ? PackChar(static_cast<char>(ch)) : -1;
    if (packed < 0) {
      out += ch;
      continue;
    }
    char16_t unit = static_cast<char16_t>(0x4800 + packed);
    if (i + 1 < in.size() && in[i + 1] < 0x80) {
      int next = PackChar(static_cast<char>(in[i + 1]));
      if (next >= 0) {
        unit = static_cast<char16_t>(0x3800 + packed + (next << 6));
        ++i;
      }
    }
    out += unit;
  }
  return Utf16ToUtf8(out);
}

// The name of the stream that holds a binary cell: the table and the row's key values.
inline std::string StreamKeyName(const std::string& table, const std::vector<Column>& columns,
                                 const Row& row) {
  // Key values are joined to the table name with dots in column order, e.g. table "Binary" with
  // key "Icon" gives "Binary.Icon".
  std::string name = table;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].key()) continue;
    name += "." + (columns[i].string() ? row[i].text : std::to_string(row[i].number));
  }
  return name;
}

}  // namespace launchweave::msi
