#include "msi/transform.h"

#include <gio/gio.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-msole-utils.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>
#include <libmsi.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "msi/install_plan.h"
#include "msi/summary_stream.h"
#include "platform/text.h"

namespace launchweave::msi {
namespace {

struct Unref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  std::string Message(const char* fallback) const {
    return error != nullptr && error->message != nullptr ? error->message : fallback;
  }
};

void InitGsf() {
  static const bool initialised = [] {
    gsf_init();
    return true;
  }();
  (void)initialised;
}

// The transform's compound storage; null with *error when the file cannot be read or is not one.
Ref<GsfInfile> OpenTransformStorage(const std::string& path, std::string* error) {
  InitGsf();
  ErrorHolder err;
  Ref<GsfInput> input(gsf_input_stdio_new(path.c_str(), &err.error));
  if (!input) {
    *error = "the transform cannot be read: " + err.Message("unknown error");
    return nullptr;
  }
  ErrorHolder ole_error;
  Ref<GsfInfile> file(gsf_infile_msole_new(input.get(), &ole_error.error));
  if (!file) *error = "not a Windows Installer file";
  return file;
}

constexpr const char* kSummaryStream = "\005SummaryInformation";

// Reads a whole stream of a compound file; nullopt when it is missing.
std::optional<std::string> ReadCompoundStream(GsfInfile* file, const char* name) {
  Ref<GsfInput> child(gsf_infile_child_by_name(file, name));
  if (!child) return std::nullopt;
  gsf_off_t size = gsf_input_size(child.get());
  if (size < 0 || size > (1 << 24)) return std::nullopt;
  std::string data(static_cast<size_t>(size), '\0');
  if (size > 0 && gsf_input_read(child.get(), static_cast<size_t>(size),
                                 reinterpret_cast<guint8*>(data.data())) == nullptr) {
    return std::nullopt;
  }
  return data;
}

std::string Text(const SummaryProperties& p, uint32_t pid) {
  auto it = p.find(pid);
  if (it == p.end()) return {};
  const auto* text = std::get_if<std::string>(&it->second);
  return text != nullptr ? *text : std::string();
}

// "{code}version" of the revision number's parts.
void SplitCodeAndVersion(const std::string& part, std::string* code, std::string* version) {
  size_t close = part.find('}');
  if (part.empty() || part[0] != '{' || close == std::string::npos) {
    *code = part;
    version->clear();
    return;
  }
  *code = part.substr(0, close + 1);
  *version = part.substr(close + 1);
}

// Versions compared on their first parts fields (missing fields count as 0).
int CompareVersionParts(const std::string& a, const std::string& b, int parts) {
  auto field = [](const std::string& v, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      at = v.find('.', at);
      if (at == std::string::npos) return 0LL;
      ++at;
    }
    return ParseLeadingInteger(std::string_view(v).substr(at));
  };
  for (int i = 0; i < parts; ++i) {
    long long x = field(a, i);
    long long y = field(b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

bool ReadTransformInfo(const std::string& path, TransformInfo* info, std::string* error) {
  Ref<GsfInfile> file = OpenTransformStorage(path, error);
  if (!file) return false;
  auto bytes = ReadCompoundStream(file.get(), kSummaryStream);
  auto summary = bytes ? DecodeSummary(*bytes) : std::nullopt;
  if (!summary) {
    *error = "the transform has no summary information";
    return false;
  }
  *info = {};
  info->base_template = Text(*summary, kPidTemplate);
  info->new_template = Text(*summary, kPidLastAuthor);
  std::string revision = Text(*summary, kPidRevNumber);
  std::vector<std::string> parts;
  for (size_t start = 0; start <= revision.size();) {
    size_t semi = revision.find(';', start);
    if (semi == std::string::npos) semi = revision.size();
    parts.push_back(revision.substr(start, semi - start));
    start = semi + 1;
  }
  if (parts.size() >= 1)
    SplitCodeAndVersion(parts[0], &info->base_product_code, &info->base_version);
  if (parts.size() >= 2) SplitCodeAndVersion(parts[1], &info->new_product_code, &info->new_version);
  if (parts.size() >= 3) info->upgrade_code = parts[2];
  auto count = summary->find(kPidCharCount);
  if (count != summary->end()) {
    if (const auto* value = std::get_if<int32_t>(&count->second)) {
      auto bits = static_cast<uint32_t>(*value);
      info->validation = bits >> 16;
      info->error_conditions = bits & 0xFFFF;
    }
  }
  return true;
}

bool TransformFits(const TransformInfo& info, const PackageFacts& package, std::string* why) {
  uint32_t v = info.validation;
  if ((v & kValidateProduct) && !EqualsIgnoreCase(info.base_product_code, package.product_code)) {
    *why = "it is for the product " + info.base_product_code + ", not " + package.product_code;
    return false;
  }
  if ((v & kValidateUpgradeCode) && !EqualsIgnoreCase(info.upgrade_code, package.upgrade_code)) {
    *why = "it is for the upgrade code " + info.upgrade_code + ", not " + package.upgrade_code;
    return false;
  }
  std::string base_platform = info.base_template.substr(0, info.base_template.find(';'));
  size_t semi = info.base_template.find(';');
  std::string base_language = semi == std::string::npos ? "" : info.base_template.substr(semi + 1);
  if ((v & kValidatePlatform) && !EqualsIgnoreCase(base_platform, package.platform)) {
    *why = "it is for the platform " + base_platform + ", not " + package.platform;
    return false;
  }
  if ((v & kValidateLanguage) && base_language != package.language) {
    *why = "it is for the language " + base_language + ", not " + package.language;
    return false;
  }
  int parts = (v & kValidateUpdateVersion)  ? 3
              : (v & kValidateMinorVersion) ? 2
              : (v & kValidateMajorVersion) ? 1
                                            : 0;
  if (parts > 0) {
    int c = CompareVersionParts(package.version, info.base_version, parts);
    bool ok = (v & kValidateNewLessBase)           ? c < 0
              : (v & kValidateNewLessEqualBase)    ? c <= 0
              : (v & kValidateNewGreaterEqualBase) ? c >= 0
              : (v & kValidateNewGreaterBase)      ? c > 0
                                                   : c == 0;
    if (!ok) {
      *why = "it is for the version " + info.base_version + ", not " + package.version;
      return false;
    }
  }
  return true;
}

namespace {

// Column type bits as stored in _Columns.
constexpr int kTypeValid = 0x0100;
constexpr int kTypeString = 0x0800;
constexpr int kTypeNullable = 0x1000;
constexpr int kTypeKey = 0x2000;

struct Column {
  std::string name;
  int type = 0;
  bool key() const { return (type & kTypeKey) != 0; }
  bool binary() const { return (type & ~kTypeNullable) == (kTypeString | kTypeValid); }
  bool string() const { return (type & kTypeString) != 0 && !binary(); }
  int int_width() const { return (type & 0xFF) <= 2 ? 2 : 4; }
};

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
  std::map<std::string, Row> rows;  // by key
};

class Database {
 public:
  static std::unique_ptr<Database> Open(const std::string& path, std::string* error) {
    ErrorHolder err;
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
    ErrorHolder err;
    Ref<LibmsiQuery> query(libmsi_query_new(db_, sql.c_str(), &err.error));
    if (!query || !libmsi_query_execute(query.get(), params, &err.error)) {
      *error = "query failed: " + sql + ": " + err.Message("unknown error");
      return false;
    }
    libmsi_query_close(query.get(), nullptr);
    return true;
  }

  bool Columns(const std::string& name, std::vector<Column>* columns, std::string* error) {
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
    ErrorHolder err;
    Ref<LibmsiQuery> query(libmsi_query_new(db_, sql.c_str(), &err.error));
    if (!query || !libmsi_query_execute(query.get(), nullptr, &err.error)) {
      *error = "query failed: " + sql + ": " + err.Message("unknown error");
      return false;
    }
    for (;;) {
      ErrorHolder fetch;
      Ref<LibmsiRecord> record(libmsi_query_fetch(query.get(), &fetch.error));
      if (!record) break;
      row(record.get());
    }
    libmsi_query_close(query.get(), nullptr);
    return true;
  }

  static std::string Field(LibmsiRecord* r, guint i) {
    if (libmsi_record_is_null(r, i)) return {};
    gchar* text = libmsi_record_get_string(r, i);
    std::string value = text != nullptr ? text : "";
    g_free(text);
    return value;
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
          Row row(table->columns.size());
          for (size_t i = 0; i < table->columns.size(); ++i) {
            guint field = static_cast<guint>(i + 1);
            const Column& c = table->columns[i];
            if (libmsi_record_is_null(r, field)) continue;
            Cell& cell = row[i];
            if (c.binary()) {
              Ref<GInputStream> in(libmsi_record_get_stream(r, field));
              if (!in) continue;
              cell.null = false;
              char buffer[16384];
              for (;;) {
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
    size_t start = text.find_last_of("\n", tab);
    return static_cast<int>(ParseLeadingInteger(text.substr(start + 1, tab - start - 1)));
  }

  std::string SummaryText(LibmsiProperty property) {
    ErrorHolder err;
    Ref<LibmsiSummaryInfo> info(libmsi_summary_info_new(db_, 0, &err.error));
    if (!info) return {};
    ErrorHolder get;
    if (libmsi_summary_info_get_property_type(info.get(), property, &get.error) !=
        LIBMSI_PROPERTY_TYPE_STRING) {
      return {};
    }
    const gchar* text = libmsi_summary_info_get_string(info.get(), property, &get.error);
    return text != nullptr ? text : "";
  }

  int SummaryInt(LibmsiProperty property) {
    ErrorHolder err;
    Ref<LibmsiSummaryInfo> info(libmsi_summary_info_new(db_, 0, &err.error));
    if (!info) return 0;
    ErrorHolder get;
    if (libmsi_summary_info_get_property_type(info.get(), property, &get.error) !=
        LIBMSI_PROPERTY_TYPE_INT) {
      return 0;
    }
    return libmsi_summary_info_get_int(info.get(), property, &get.error);
  }

  std::string Property(const std::string& name) {
    std::string value;
    std::string ignored;
    Query(
        "SELECT `Value` FROM `Property` WHERE `Property` = '" + name + "'",
        [&](LibmsiRecord* r) { value = Field(r, 1); }, &ignored);
    return value;
  }

  static std::string KeyOf(const std::vector<Column>& columns, const Row& row) {
    std::string key;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!columns[i].key()) continue;
      const Cell& c = row[i];
      key += c.null ? std::string("\x01") : columns[i].string() ? c.text : std::to_string(c.number);
      key += '\0';
    }
    return key;
  }

 private:
  Database(LibmsiDatabase* db, bool owned) : db_(db), owned_(owned) {}
  LibmsiDatabase* db_;
  bool owned_;
};

// Stream names in a compound file are packed: two name characters of [0-9A-Za-z._] make one
// UTF-16 unit above 0x3800; table streams start with 0x4840.
int PackChar(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  if (c == '.') return 62;
  if (c == '_') return 63;
  return -1;
}

std::string EncodeStreamName(const std::string& name, bool table) {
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

// The transform's own string pool.
class StringPool {
 public:
  explicit StringPool(int codepage) : codepage_(codepage) {}
  uint32_t Id(const Cell& cell) {
    if (cell.null || cell.text.empty()) return 0;
    auto it = ids_.find(cell.text);
    if (it != ids_.end()) {
      ++refs_[it->second - 1];
      return it->second;
    }
    strings_.push_back(cell.text);
    refs_.push_back(1);
    return ids_[cell.text] = static_cast<uint32_t>(strings_.size());
  }
  int bytes_per_ref() const { return strings_.size() >= 0xFFFF ? 3 : 2; }

  bool Encode(std::string* pool, std::string* data, std::string* error) const {
    auto put16 = [&](uint32_t v) {
      pool->push_back(static_cast<char>(v & 0xFF));
      pool->push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    uint32_t header = static_cast<uint32_t>(codepage_) | (bytes_per_ref() == 3 ? 0x80000000u : 0);
    put16(header & 0xFFFF);
    put16(header >> 16);
    GIConv conv = codepage_ == 65001 || codepage_ == 0
                      ? reinterpret_cast<GIConv>(-1)
                      : gsf_msole_iconv_open_codepage_for_export(codepage_);
    for (size_t i = 0; i < strings_.size(); ++i) {
      std::string bytes = strings_[i];
      if (conv != reinterpret_cast<GIConv>(-1)) {
        gsize written = 0;
        gchar* converted = g_convert_with_iconv(bytes.data(), static_cast<gssize>(bytes.size()),
                                                conv, nullptr, &written, nullptr);
        if (converted == nullptr) {
          *error = "the text \"" + strings_[i] + "\" has no form in code page " +
                   std::to_string(codepage_);
          g_iconv_close(conv);
          return false;
        }
        bytes.assign(converted, written);
        g_free(converted);
      }
      if (bytes.size() >= 0x10000) {
        put16(0);
        put16(static_cast<uint32_t>(bytes.size() >> 16));
      }
      put16(static_cast<uint32_t>(bytes.size() & 0xFFFF));
      put16(std::min<uint32_t>(refs_[i], 0xFFFF));
      *data += bytes;
    }
    if (conv != reinterpret_cast<GIConv>(-1)) g_iconv_close(conv);
    return true;
  }

 private:
  int codepage_;
  std::map<std::string, uint32_t> ids_;
  std::vector<std::string> strings_;
  std::vector<uint32_t> refs_;
};

// One table's transform stream and the streams its binary cells need.
struct TableStream {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::pair<uint32_t, Row>> records;  // mask, cells
};

void Put(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Whether column i is in a record with this mask.
bool InRecord(uint32_t mask, const Column& column, size_t i) {
  if (mask & 1) return i < (mask >> 8);
  return column.key() || (mask & (1u << i)) != 0;
}

std::string StreamKeyName(const std::string& table, const std::vector<Column>& columns,
                          const Row& row) {
  std::string name = table;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].key()) continue;
    name += "." + (columns[i].string() ? row[i].text : std::to_string(row[i].number));
  }
  return name;
}

bool WriteChild(GsfOutfile* file, const std::string& name, const std::string& data,
                std::string* error) {
  Ref<GsfOutput> child(gsf_outfile_new_child(file, name.c_str(), FALSE));
  if (!child ||
      !gsf_output_write(child.get(), data.size(), reinterpret_cast<const guint8*>(data.data())) ||
      !gsf_output_close(child.get())) {
    *error = "the transform stream cannot be written";
    return false;
  }
  return true;
}

}  // namespace

bool GenerateTransform(const std::string& base_path, const std::string& changed_path,
                       const std::string& out, const TransformOptions& options,
                       std::string* error) {
  TransformCounts counts;
  return GenerateTransform(base_path, changed_path, out, options, &counts, error);
}

bool GenerateTransform(const std::string& base_path, const std::string& changed_path,
                       const std::string& out, const TransformOptions& options,
                       TransformCounts* counts, std::string* error) {
  InitGsf();
  *counts = {};
  auto base = Database::Open(base_path, error);
  if (!base) return false;
  auto changed = Database::Open(changed_path, error);
  if (!changed) return false;
  std::set<std::string> base_tables, changed_tables;
  if (!base->TableNames(&base_tables, error) || !changed->TableNames(&changed_tables, error)) {
    return false;
  }

  std::vector<TableStream> streams;
  TableStream tables_stream{"_Tables", {{"Name", kTypeValid | kTypeString | kTypeKey | 64}}, {}};
  TableStream columns_stream{"_Columns",
                             {{"Table", kTypeValid | kTypeString | kTypeKey | 64},
                              {"Number", kTypeValid | kTypeKey | 2},
                              {"Name", kTypeValid | kTypeString | 64},
                              {"Type", kTypeValid | 2}},
                             {}};
  auto text_cell = [](const std::string& text) { return Cell{text.empty(), text, 0}; };
  auto int_cell = [](int32_t n) { return Cell{false, {}, n}; };

  std::set<std::string> all = base_tables;
  all.insert(changed_tables.begin(), changed_tables.end());
  for (const auto& name : all) {
    bool in_base = base_tables.count(name) != 0;
    bool in_changed = changed_tables.count(name) != 0;
    Table before, after;
    if (in_base && !base->ReadTable(name, &before, error)) return false;
    if (in_changed && !changed->ReadTable(name, &after, error)) return false;
    if (!in_changed) {
      tables_stream.records.push_back({0, {text_cell(name)}});
      ++counts->tables;
      continue;
    }
    TableStream stream{name, after.columns, {}};
    if (!in_base) {
      tables_stream.records.push_back({(1u << 8) | 1, {text_cell(name)}});
      // New tables' columns carry no number: they are numbered in order when applied.
      for (const auto& c : after.columns) {
        columns_stream.records.push_back(
            {(4u << 8) | 1, {text_cell(name), Cell{}, text_cell(c.name), int_cell(c.type)}});
      }
      before.columns = after.columns;
    } else {
      // Columns may be added at the end; any other change of the columns is not a transform's.
      bool prefix = before.columns.size() <= after.columns.size();
      for (size_t i = 0; prefix && i < before.columns.size(); ++i) {
        prefix = before.columns[i].name == after.columns[i].name &&
                 before.columns[i].type == after.columns[i].type;
      }
      if (!prefix) {
        *error = "the columns of table " + name + " changed: a transform cannot carry that";
        return false;
      }
      for (size_t i = before.columns.size(); i < after.columns.size(); ++i) {
        const Column& c = after.columns[i];
        if (c.key()) {
          *error = "a key column was added to table " + name;
          return false;
        }
        columns_stream.records.push_back({(4u << 8) | 1,
                                          {text_cell(name), int_cell(static_cast<int32_t>(i + 1)),
                                           text_cell(c.name), int_cell(c.type)}});
      }
    }
    size_t n = after.columns.size();
    for (const auto& [key, row] : before.rows) {
      if (after.rows.count(key) == 0) {
        Row keys(n);
        for (size_t i = 0; i < before.columns.size(); ++i) {
          if (before.columns[i].key()) keys[i] = row[i];
        }
        stream.records.push_back({0, keys});
        ++counts->deleted;
      }
    }
    for (const auto& [key, row] : after.rows) {
      auto old = before.rows.find(key);
      if (old == before.rows.end()) {
        stream.records.push_back({(static_cast<uint32_t>(n) << 8) | 1, row});
        ++counts->inserted;
        continue;
      }
      uint32_t mask = 0;
      bool wide = false;
      for (size_t i = 0; i < n; ++i) {
        Cell was = i < old->second.size() ? old->second[i] : Cell{};
        if (after.columns[i].key() || was == row[i]) continue;
        if (i >= 16) wide = true;
        mask |= 1u << std::min<size_t>(i, 31);
      }
      if (mask == 0) continue;
      // A change beyond the 16 columns a mask can name replaces the whole row.
      stream.records.push_back({wide ? (static_cast<uint32_t>(n) << 8) | 1 : mask, row});
      ++counts->updated;
    }
    if (!stream.records.empty()) {
      ++counts->tables;
      streams.push_back(std::move(stream));
    }
  }

  int codepage = changed->Codepage();
  bool non_ascii = false;
  for (const auto& s : streams) {
    for (const auto& [mask, row] : s.records) {
      for (const auto& cell : row) {
        non_ascii = non_ascii || std::any_of(cell.text.begin(), cell.text.end(),
                                             [](char c) { return (c & 0x80) != 0; });
      }
    }
  }
  if (codepage == 0 && non_ascii) codepage = 65001;
  StringPool pool(codepage);
  std::vector<TableStream*> ordered = {&tables_stream, &columns_stream};
  for (auto& s : streams) ordered.push_back(&s);
  // Ids first, so that the width of a string reference is known.
  std::vector<std::vector<std::vector<uint32_t>>> ids;
  for (TableStream* s : ordered) {
    ids.emplace_back();
    for (const auto& [mask, row] : s->records) {
      ids.back().emplace_back(row.size(), 0);
      for (size_t i = 0; i < s->columns.size(); ++i) {
        if (s->columns[i].string() && InRecord(mask, s->columns[i], i)) {
          ids.back().back()[i] = pool.Id(row[i]);
        }
      }
    }
  }
  int ref_bytes = pool.bytes_per_ref();
  std::vector<std::pair<std::string, std::string>> children;
  for (size_t t = 0; t < ordered.size(); ++t) {
    const TableStream& s = *ordered[t];
    if (s.records.empty()) continue;
    std::string data;
    for (size_t r = 0; r < s.records.size(); ++r) {
      const auto& [mask, row] = s.records[r];
      Put(&data, mask, 2);
      for (size_t i = 0; i < s.columns.size(); ++i) {
        const Column& c = s.columns[i];
        if (!InRecord(mask, c, i)) continue;
        if (c.binary()) {
          Put(&data, 0, 2);
          children.push_back(
              {EncodeStreamName(StreamKeyName(s.name, s.columns, row), false), row[i].text});
        } else if (c.string()) {
          Put(&data, ids[t][r][i], ref_bytes);
        } else if (c.int_width() == 2) {
          Put(&data, row[i].null ? 0 : static_cast<uint32_t>(row[i].number + 0x8000), 2);
        } else {
          Put(&data, row[i].null ? 0 : static_cast<uint32_t>(row[i].number) ^ 0x80000000u, 4);
        }
      }
    }
    children.push_back({EncodeStreamName(s.name, true), data});
  }
  std::string pool_bytes, pool_data;
  if (!pool.Encode(&pool_bytes, &pool_data, error)) return false;
  children.push_back({EncodeStreamName("_StringPool", true), pool_bytes});
  children.push_back({EncodeStreamName("_StringData", true), pool_data});

  auto code = [&](Database& db) { return db.Property("ProductCode"); };
  auto version = [&](Database& db) { return db.Property("ProductVersion"); };
  SummaryProperties summary;
  summary[kPidCodepage] = static_cast<int16_t>(1252);
  summary[kPidTitle] = std::string("Transform");
  summary[kPidTemplate] = base->SummaryText(LIBMSI_PROPERTY_TEMPLATE);
  summary[kPidLastAuthor] = changed->SummaryText(LIBMSI_PROPERTY_TEMPLATE);
  summary[kPidRevNumber] = code(*base) + version(*base) + ";" + code(*changed) + version(*changed) +
                           ";" + base->Property("UpgradeCode");
  summary[kPidPageCount] =
      static_cast<int32_t>(std::max(200, std::max(base->SummaryInt(LIBMSI_PROPERTY_VERSION),
                                                  changed->SummaryInt(LIBMSI_PROPERTY_VERSION))));
  summary[kPidCharCount] =
      static_cast<int32_t>((options.validation << 16) | (options.error_conditions & 0xFFFF));
  // 100-ns intervals since 1601.
  summary[kPidCreateTime] =
      FileTime{(static_cast<uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000ull};
  children.push_back({kSummaryStream, EncodeSummary(summary)});

  // Written beside out under a temporary name, renamed when complete.
  std::string temp = out + ".lw-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = "cannot create a file beside " + out;
    return false;
  }
  close(fd);
  bool ok = true;
  {
    ErrorHolder err;
    Ref<GsfOutput> sink(gsf_output_stdio_new(temp.c_str(), &err.error));
    Ref<GsfOutfile> file(sink ? gsf_outfile_msole_new(sink.get()) : nullptr);
    if (!file) {
      *error = "cannot write " + temp + ": " + err.Message("unknown error");
      ok = false;
    } else {
      // The class of a transform storage.
      static const guint8 kTransformClass[16] = {0x82, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
      gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(file.get()), kTransformClass);
      for (const auto& [name, data] : children) {
        if (ok) ok = WriteChild(file.get(), name, data, error);
      }
      // Closing the compound file writes its directory and closes the file under it.
      if (!gsf_output_close(GSF_OUTPUT(file.get())) && ok) {
        *error = "cannot write " + temp;
        ok = false;
      }
      if (!gsf_output_is_closed(sink.get()) && !gsf_output_close(sink.get()) && ok) {
        *error = "cannot write " + temp;
        ok = false;
      }
    }
  }
  if (ok && std::rename(temp.c_str(), out.c_str()) != 0) {
    *error = "cannot rename " + temp + " to " + out;
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

namespace {

int UnpackChar(int x) {
  if (x < 10) return '0' + x;
  if (x < 36) return 'A' + x - 10;
  if (x < 62) return 'a' + x - 36;
  return x == 62 ? '.' : '_';
}

// The reverse of EncodeStreamName; *table tells whether the name had the table mark.
std::string DecodeStreamName(const std::string& name, bool* table) {
  std::u16string in = Utf8ToUtf16(name);
  std::u16string out;
  *table = !in.empty() && in[0] == 0x4840;
  for (size_t i = *table ? 1 : 0; i < in.size(); ++i) {
    char16_t ch = in[i];
    if (ch >= 0x3800 && ch < 0x4840) {
      if (ch >= 0x4800) {
        out += static_cast<char16_t>(UnpackChar(ch - 0x4800));
      } else {
        out += static_cast<char16_t>(UnpackChar((ch - 0x3800) & 0x3F));
        out += static_cast<char16_t>(UnpackChar(((ch - 0x3800) >> 6) & 0x3F));
      }
    } else {
      out += ch;
    }
  }
  return Utf16ToUtf8(out);
}

struct TransformStrings {
  std::vector<std::string> strings;  // by id; [0] is null
  int bytes_per_ref = 2;
};

bool LoadTransformStrings(GsfInfile* file, TransformStrings* out, std::string* error) {
  auto pool = ReadCompoundStream(file, EncodeStreamName("_StringPool", true).c_str());
  auto data = ReadCompoundStream(file, EncodeStreamName("_StringData", true).c_str());
  if (!pool || !data || pool->size() < 4) {
    *error = "the transform has no string pool";
    return false;
  }
  auto byte = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>((*pool)[i]));
  };
  uint32_t codepage = byte(0) | byte(1) << 8 | byte(2) << 16 | (byte(3) & 0x7F) << 24;
  out->bytes_per_ref = (byte(3) & 0x80) != 0 ? 3 : 2;
  GIConv conv =
      codepage == 65001
          ? reinterpret_cast<GIConv>(-1)
          : gsf_msole_iconv_open_for_import(codepage == 0 ? 1252 : static_cast<int>(codepage));
  out->strings.assign(1, std::string());
  size_t offset = 0;
  bool ok = true;
  for (size_t i = 4; i + 4 <= pool->size(); i += 4) {
    uint32_t length = byte(i) | byte(i + 1) << 8;
    uint32_t refs = byte(i + 2) | byte(i + 3) << 8;
    if (length == 0 && refs == 0) {
      out->strings.emplace_back();
      continue;
    }
    if (length == 0 && i + 8 <= pool->size()) {
      // Over 64 KiB: the high word of the length is in this entry, the rest in the next.
      i += 4;
      length = refs << 16 | byte(i) | byte(i + 1) << 8;
    }
    if (offset + length > data->size()) {
      *error = "the transform's string pool is damaged";
      ok = false;
      break;
    }
    std::string bytes = data->substr(offset, length);
    offset += length;
    if (conv != reinterpret_cast<GIConv>(-1)) {
      gsize written = 0;
      gchar* converted = g_convert_with_iconv(bytes.data(), static_cast<gssize>(bytes.size()), conv,
                                              nullptr, &written, nullptr);
      if (converted != nullptr) {
        bytes.assign(converted, written);
        g_free(converted);
      }
    }
    out->strings.push_back(std::move(bytes));
  }
  if (conv != reinterpret_cast<GIConv>(-1)) g_iconv_close(conv);
  return ok;
}

std::string ColumnDefinition(const Column& c) {
  std::string def = "`" + c.name + "` ";
  int size = c.type & 0xFF;
  if (c.binary()) {
    def += "OBJECT";
  } else if (c.string()) {
    def += size == 0 ? "LONGCHAR" : "CHAR(" + std::to_string(size) + ")";
  } else {
    def += size <= 2 ? "SHORT" : "LONG";
  }
  if ((c.type & kTypeNullable) == 0) def += " NOT NULL";
  if ((c.type & 0x0200) != 0) def += " LOCALIZABLE";
  return def;
}

// A record of a table stream, decoded by its mask as the format defines it.
struct TransformRecord {
  uint32_t mask = 0;
  Row cells;
  std::vector<bool> present;
};

bool ParseRecords(const std::string& data, const std::vector<Column>& columns,
                  const TransformStrings& strings, std::vector<TransformRecord>* records,
                  std::string* error) {
  auto read = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
    }
    return v;
  };
  size_t n = 0;
  while (n + 2 <= data.size()) {
    TransformRecord r;
    r.mask = read(n, 2);
    n += 2;
    r.cells.resize(columns.size());
    r.present.assign(columns.size(), false);
    for (size_t i = 0; i < columns.size(); ++i) {
      const Column& c = columns[i];
      if (!InRecord(r.mask, c, i)) continue;
      int width = c.binary() ? 2 : c.string() ? strings.bytes_per_ref : c.int_width();
      if (n + static_cast<size_t>(width) > data.size()) {
        *error = "a table stream of the transform is cut short";
        return false;
      }
      uint32_t v = read(n, width);
      n += static_cast<size_t>(width);
      r.present[i] = true;
      Cell& cell = r.cells[i];
      if (c.binary()) {
        cell.null = false;  // the data is in a stream of its own
      } else if (c.string()) {
        if (v >= strings.strings.size()) {
          *error = "a transform record names a string it does not have";
          return false;
        }
        cell.text = strings.strings[v];
        cell.null = cell.text.empty();
      } else if (v != 0) {
        cell.null = false;
        cell.number =
            width == 2 ? static_cast<int32_t>(v) - 0x8000 : static_cast<int32_t>(v ^ 0x80000000u);
      }
    }
    records->push_back(std::move(r));
  }
  return true;
}

// Fills a parameter record field from a cell.
void SetParameter(LibmsiRecord* params, guint field, const Column& c, const Cell& cell,
                  GsfInfile* file, const std::string& stream) {
  if (c.binary()) {
    auto data = ReadCompoundStream(file, stream.c_str());
    if (!data) return;
    Ref<GInputStream> in(g_memory_input_stream_new_from_data(
        g_memdup2(data->data(), data->size()), static_cast<gssize>(data->size()), g_free));
    libmsi_record_set_stream(params, field, in.get(), data->size(), nullptr, nullptr);
  } else if (cell.null) {
    return;
  } else if (c.string()) {
    libmsi_record_set_string(params, field, cell.text.c_str());
  } else {
    libmsi_record_set_int(params, field, cell.number);
  }
}

}  // namespace

bool ApplyTransformFile(LibmsiDatabase* raw, const std::string& path, uint32_t suppressed,
                        std::string* error) {
  Ref<GsfInfile> file = OpenTransformStorage(path, error);
  if (!file) return false;
  TransformStrings strings;
  if (!LoadTransformStrings(file.get(), &strings, error)) return false;
  Database db(raw);
  std::set<std::string> existing;
  if (!db.TableNames(&existing, error)) return false;

  std::map<std::string, std::string> streams;  // table -> data
  int children = gsf_infile_num_children(file.get());
  for (int i = 0; i < children; ++i) {
    const char* name = gsf_infile_name_by_index(file.get(), i);
    if (name == nullptr) continue;
    bool table = false;
    std::string decoded = DecodeStreamName(name, &table);
    if (!table || decoded == "_StringPool" || decoded == "_StringData") continue;
    auto data = ReadCompoundStream(file.get(), name);
    if (data) streams[decoded] = *data;
  }
  static const std::vector<Column> kTablesColumns = {
      {"Name", kTypeValid | kTypeString | kTypeKey | 64}};
  static const std::vector<Column> kColumnsColumns = {
      {"Table", kTypeValid | kTypeString | kTypeKey | 64},
      {"Number", kTypeValid | kTypeKey | 2},
      {"Name", kTypeValid | kTypeString | 64},
      {"Type", kTypeValid | 2}};
  // Tables added and dropped, and the columns of new tables (numbered in order when the
  // transform leaves their numbers out) or added to old ones.
  std::vector<TransformRecord> table_records, column_records;
  if (streams.count("_Tables") &&
      !ParseRecords(streams["_Tables"], kTablesColumns, strings, &table_records, error)) {
    return false;
  }
  if (streams.count("_Columns") &&
      !ParseRecords(streams["_Columns"], kColumnsColumns, strings, &column_records, error)) {
    return false;
  }
  std::map<std::string, std::vector<Column>> new_columns;
  std::map<std::string, int> next_number;
  for (const auto& r : column_records) {
    if (r.mask == 0) continue;
    const std::string& table = r.cells[0].text;
    int number = r.cells[1].null ? ++next_number[table] : r.cells[1].number;
    auto& list = new_columns[table];
    if (static_cast<int>(list.size()) < number) list.resize(static_cast<size_t>(number));
    list[static_cast<size_t>(number - 1)] = {r.cells[2].text, r.cells[3].number};
  }
  for (const auto& r : table_records) {
    const std::string& table = r.cells[0].text;
    if (r.mask == 0) {
      if (existing.count(table) == 0) {
        if ((suppressed & kTransformErrorDeleteMissingTable) == 0) {
          *error = "the transform drops the table " + table + ", which the package lacks";
          return false;
        }
        continue;
      }
      if (!db.Exec("DROP TABLE `" + table + "`", nullptr, error)) return false;
      existing.erase(table);
      continue;
    }
    if (existing.count(table) != 0) {
      if ((suppressed & kTransformErrorAddExistingTable) == 0) {
        *error = "the transform adds the table " + table + ", which the package has";
        return false;
      }
      continue;
    }
    const auto& columns = new_columns[table];
    std::string sql = "CREATE TABLE `" + table + "` (";
    std::string keys;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].name.empty()) {
        *error = "the transform leaves a column of the new table " + table + " undefined";
        return false;
      }
      sql += (i == 0 ? "" : ", ") + ColumnDefinition(columns[i]);
      if (columns[i].key()) keys += (keys.empty() ? "`" : ", `") + columns[i].name + "`";
    }
    sql += " PRIMARY KEY " + keys + ")";
    if (!db.Exec(sql, nullptr, error)) return false;
    existing.insert(table);
  }
  for (const auto& [table, columns] : new_columns) {
    std::vector<Column> have;
    if (!db.Columns(table, &have, error)) return false;
    for (size_t i = have.size(); i < columns.size(); ++i) {
      if (!db.Exec("ALTER TABLE `" + table + "` ADD " + ColumnDefinition(columns[i]), nullptr,
                   error)) {
        return false;
      }
    }
  }

  for (const auto& [table, data] : streams) {
    if (table == "_Tables" || table == "_Columns") continue;
    std::vector<Column> columns;
    if (!db.Columns(table, &columns, error)) return false;
    if (columns.empty()) {
      *error = "the transform changes the table " + table + ", which the package lacks";
      return false;
    }
    std::vector<TransformRecord> records;
    if (!ParseRecords(data, columns, strings, &records, error)) return false;
    for (const auto& r : records) {
      std::string where;
      std::vector<size_t> key_columns;
      for (size_t i = 0; i < columns.size(); ++i) {
        if (!columns[i].key()) continue;
        where += (where.empty() ? " WHERE `" : " AND `") + columns[i].name + "` = ?";
        key_columns.push_back(i);
      }
      std::string stream = EncodeStreamName(StreamKeyName(table, columns, r.cells), false);
      auto fill_keys = [&](LibmsiRecord* params, guint first) {
        for (size_t k = 0; k < key_columns.size(); ++k) {
          SetParameter(params, first + static_cast<guint>(k), columns[key_columns[k]],
                       r.cells[key_columns[k]], file.get(), stream);
        }
      };
      Ref<LibmsiRecord> key_params(libmsi_record_new(static_cast<guint>(key_columns.size())));
      fill_keys(key_params.get(), 1);
      bool found = false;
      {
        ErrorHolder qerr;
        Ref<LibmsiQuery> query(
            libmsi_query_new(raw, ("SELECT * FROM `" + table + "`" + where).c_str(), &qerr.error));
        if (!query || !libmsi_query_execute(query.get(), key_params.get(), &qerr.error)) {
          *error = "the table " + table + " cannot be searched: " + qerr.Message("unknown error");
          return false;
        }
        ErrorHolder ferr;
        Ref<LibmsiRecord> row(libmsi_query_fetch(query.get(), &ferr.error));
        found = row != nullptr;
        libmsi_query_close(query.get(), nullptr);
      }
      if (r.mask == 0) {
        if (!found) {
          if ((suppressed & kTransformErrorDeleteMissingRow) == 0) {
            *error = "the transform deletes a row the table " + table + " lacks";
            return false;
          }
          continue;
        }
        if (!db.Exec("DELETE FROM `" + table + "`" + where, key_params.get(), error)) return false;
        continue;
      }
      std::vector<size_t> set;
      for (size_t i = 0; i < columns.size(); ++i) {
        if (r.present[i] && !columns[i].key()) set.push_back(i);
      }
      if (!found) {
        if ((r.mask & 1) == 0) {
          if ((suppressed & kTransformErrorUpdateMissingRow) == 0) {
            *error = "the transform changes a row the table " + table + " lacks";
            return false;
          }
          continue;
        }
        std::string names, marks;
        std::vector<size_t> all;
        for (size_t i = 0; i < columns.size(); ++i) {
          if (!r.present[i]) continue;
          names += (names.empty() ? "`" : ", `") + columns[i].name + "`";
          marks += marks.empty() ? "?" : ", ?";
          all.push_back(i);
        }
        Ref<LibmsiRecord> params(libmsi_record_new(static_cast<guint>(all.size())));
        for (size_t k = 0; k < all.size(); ++k) {
          SetParameter(params.get(), static_cast<guint>(k + 1), columns[all[k]], r.cells[all[k]],
                       file.get(), stream);
        }
        if (!db.Exec("INSERT INTO `" + table + "` (" + names + ") VALUES (" + marks + ")",
                     params.get(), error)) {
          return false;
        }
        continue;
      }
      if (set.empty()) continue;
      std::string assignments;
      for (size_t i : set)
        assignments += (assignments.empty() ? "`" : ", `") + columns[i].name + "` = ?";
      Ref<LibmsiRecord> params(
          libmsi_record_new(static_cast<guint>(set.size() + key_columns.size())));
      for (size_t k = 0; k < set.size(); ++k) {
        SetParameter(params.get(), static_cast<guint>(k + 1), columns[set[k]], r.cells[set[k]],
                     file.get(), stream);
      }
      fill_keys(params.get(), static_cast<guint>(set.size() + 1));
      if (!db.Exec("UPDATE `" + table + "` SET " + assignments + where, params.get(), error)) {
        return false;
      }
    }
  }
  return true;
}

namespace {

// Copies every stream and storage under in into out.
bool CopyStorage(GsfInfile* in, GsfOutfile* out) {
  int count = gsf_infile_num_children(in);
  for (int i = 0; i < count; ++i) {
    const char* name = gsf_infile_name_by_index(in, i);
    Ref<GsfInput> child(gsf_infile_child_by_index(in, i));
    if (name == nullptr || !child) return false;
    bool storage =
        GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0;
    Ref<GsfOutput> target(gsf_outfile_new_child(out, name, storage));
    if (!target) return false;
    bool ok = storage ? CopyStorage(GSF_INFILE(child.get()), GSF_OUTFILE(target.get()))
                      : gsf_input_copy(child.get(), target.get());
    if (!gsf_output_close(target.get()) || !ok) return false;
  }
  return true;
}

}  // namespace

bool ExtractEmbeddedTransform(const std::string& package, const std::string& name,
                              const std::string& out, std::string* error) {
  InitGsf();
  ErrorHolder err;
  Ref<GsfInput> input(gsf_input_stdio_new(package.c_str(), &err.error));
  ErrorHolder ole_error;
  Ref<GsfInfile> file(input ? gsf_infile_msole_new(input.get(), &ole_error.error) : nullptr);
  if (!file) {
    *error = "the package cannot be read";
    return false;
  }
  Ref<GsfInput> child(gsf_infile_child_by_name(file.get(), name.c_str()));
  if (!child || !GSF_IS_INFILE(child.get()) ||
      gsf_infile_num_children(GSF_INFILE(child.get())) < 0) {
    *error = "the package holds no transform " + name;
    return false;
  }
  ErrorHolder out_error;
  Ref<GsfOutput> sink(gsf_output_stdio_new(out.c_str(), &out_error.error));
  Ref<GsfOutfile> target(sink ? gsf_outfile_msole_new(sink.get()) : nullptr);
  if (!target) {
    *error = "cannot write " + out;
    return false;
  }
  bool ok = CopyStorage(GSF_INFILE(child.get()), target.get());
  if (!gsf_output_close(GSF_OUTPUT(target.get()))) ok = false;
  if (!gsf_output_is_closed(sink.get())) gsf_output_close(sink.get());
  if (!ok) *error = "the transform " + name + " cannot be read from the package";
  return ok;
}

}  // namespace launchweave::msi
