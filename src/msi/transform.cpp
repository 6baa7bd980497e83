/*
 * Reads and applies Windows Installer transforms, which are compound files. ReadTransformInfo
 * decodes the summary stream into product codes, versions, templates and the validation and
 * error-condition flags, and TransformFits checks these against the package. ApplyTransformFile
 * loads the string pool and applies the _Tables and _Columns streams as CREATE, DROP and ALTER
 * statements. It then replays every other table stream's records as DELETE, INSERT and UPDATE
 * statements on the package database. ExtractEmbeddedTransform copies a transform held as a
 * sub-storage of a package into a file of its own.
 */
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
#include "msi/transform_tables.h"
#include "platform/text.h"

namespace launchweave::msi {
namespace {

GObjectPtr<GsfInfile> OpenTransformStorage(const std::string& path, std::string* error) {
  InitGsf();
  GErrorHolder err;
  GObjectPtr<GsfInput> input(gsf_input_stdio_new(path.c_str(), &err.error));
  if (!input) {
    *error = "the transform cannot be read: " + err.Message("unknown error");
    return nullptr;
  }
  GErrorHolder ole_error;
  GObjectPtr<GsfInfile> file(gsf_infile_msole_new(input.get(), &ole_error.error));
  // The compound-file error text is not passed on; every refused file gets the same message.
  if (!file) *error = "not a Windows Installer file";
  return file;
}

// Reads a whole stream of a compound file; nullopt when it is missing.
std::optional<std::string> ReadCompoundStream(GsfInfile* file, const char* name) {
  GObjectPtr<GsfInput> child(gsf_infile_child_by_name(file, name));
  if (!child) return std::nullopt;
  gsf_off_t size = gsf_input_size(child.get());
  // A negative size or one over 16 MiB reads as missing, the same as an absent stream.
  if (size < 0 || size > (1 << 24)) return std::nullopt;
  std::string data(static_cast<size_t>(size), '\0');
  // A zero-size stream is returned as an empty string without a read.
  if (size > 0 && gsf_input_read(child.get(), static_cast<size_t>(size),
                                 reinterpret_cast<guint8*>(data.data())) == nullptr) {
    return std::nullopt;
  }
  return data;
}

std::string Text(const SummaryProperties& p, uint32_t pid) {
  auto it = p.find(pid);
  // A missing property, or one that is not text, reads as empty.
  if (it == p.end()) return {};
  const auto* text = std::get_if<std::string>(&it->second);
  return text != nullptr ? *text : std::string();
}

// "{code}version" of the revision number's parts.
void SplitCodeAndVersion(const std::string& part, std::string* code, std::string* version) {
  // Example: "{P}1.0" gives code "{P}" and version "1.0"; "{P}" alone gives an empty version, and
  // text not starting with a brace is all code.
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
  // Field n is the integer after the nth dot; with fewer dots it is 0, so the third field of "5.1"
  // is 0.
  auto field = [](const std::string& v, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      at = v.find('.', at);
      if (at == std::string::npos) return 0LL;
      ++at;
    }
    return ParseLeadingInteger(std::string_view(v).substr(at));
  };
  // Example with parts 2: "5.1.3" against "5.2" compares 5 with 5, then 1 with 2, giving -1; the
  // third field is never read.
  for (int i = 0; i < parts; ++i) {
    long long x = field(a, i);
    long long y = field(b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

bool ReadTransformInfo(const std::string& path, TransformInfo* info, std::string* error) {
  GObjectPtr<GsfInfile> file = OpenTransformStorage(path, error);
  if (!file) return false;
  auto bytes = ReadCompoundStream(file.get(), kSummaryStream);
  auto summary = bytes ? DecodeSummary(*bytes) : std::nullopt;
  if (!summary) {
    *error = "the transform has no summary information";
    return false;
  }
  *info = {};
  info->base_template = Text(*summary, kPidTemplate);
  // The last-author property is read as the template of the transformed package.
  info->new_template = Text(*summary, kPidLastAuthor);
  std::string revision = Text(*summary, kPidRevNumber);
  std::vector<std::string> parts;
  // Splitting keeps empty parts, and an empty revision still yields one empty part; a third part
  // is taken whole as the upgrade code.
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
      // The character count packs two 16-bit fields: 0x08020000 gives validation 0x0802 and error
      // conditions 0. A value of another type leaves both at their cleared defaults.
      auto bits = static_cast<uint32_t>(*value);
      info->validation = bits >> 16;
      info->error_conditions = bits & 0xFFFF;
    }
  }
  return true;
}

bool TransformFits(const TransformInfo& info, const PackageFacts& package, std::string* why) {
  // Checks run in a fixed order and only the first failure is reported; codes and platform compare
  // without case, the language exactly.
  uint32_t v = info.validation;
  if ((v & kValidateProduct) && !EqualsIgnoreCase(info.base_product_code, package.product_code)) {
    *why = "it is for the product " + info.base_product_code + ", not " + package.product_code;
    return false;
  }
  if ((v & kValidateUpgradeCode) && !EqualsIgnoreCase(info.upgrade_code, package.upgrade_code)) {
    *why = "it is for the upgrade code " + info.upgrade_code + ", not " + package.upgrade_code;
    return false;
  }
  // The template splits at its first semicolon: "x64;1033" gives platform "x64" and language
  // "1033"; without one the whole text is the platform and the language is empty.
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
  // The most detailed version flag wins: update compares three fields, minor two, major one, and
  // none skips the version check.
  int parts = (v & kValidateUpdateVersion)  ? 3
              : (v & kValidateMinorVersion) ? 2
              : (v & kValidateMajorVersion) ? 1
                                            : 0;
  if (parts > 0) {
    int c = CompareVersionParts(package.version, info.base_version, parts);
    // c is the package's version against the base version; the first relation flag set decides,
    // and with none the fields must be equal. Example: package "2.0.5", base "2.0.4", three fields
    // and kValidateNewGreaterBase give c = 1, so it fits.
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

int UnpackChar(int x) {
  // 0-9 map to digits, 10-35 to upper case, 36-61 to lower case, 62 to a dot, and anything higher
  // to an underscore: 37 gives 'b'.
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
  // A leading 0x4840 sets *table and is skipped, not decoded.
  for (size_t i = *table ? 1 : 0; i < in.size(); ++i) {
    char16_t ch = in[i];
    // Characters from 0x3800 to 0x47FF carry two 6-bit values, low bits first; 0x4800 to 0x483F
    // carry one. Example: 0x3AA5 is 0x2A5 above 0x3800, whose low six bits (37) give 'b' and next
    // six (10) give 'A', so "bA".
    if (ch >= 0x3800 && ch < 0x4840) {
      if (ch >= 0x4800) {
        out += static_cast<char16_t>(UnpackChar(ch - 0x4800));
      } else {
        out += static_cast<char16_t>(UnpackChar((ch - 0x3800) & 0x3F));
        out += static_cast<char16_t>(UnpackChar(((ch - 0x3800) >> 6) & 0x3F));
      }
    } else {
      // Characters outside that range, 0x4840 and above included, pass through unchanged.
      out += ch;
    }
  }
  return Utf16ToUtf8(out);
}

struct TransformStrings {
  // A record cell holds an index here; keeping id 0 as the empty string makes ids from 1 line up
  // with pool entries.
  std::vector<std::string> strings;  // by id; [0] is null
  // Width in bytes of a string reference in table streams: 3 when the pool header asks for it.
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
  // The first four bytes hold the code page in their low 31 bits, and in the top bit the choice of
  // 3-byte references.
  uint32_t codepage = byte(0) | byte(1) << 8 | byte(2) << 16 | (byte(3) & 0x7F) << 24;
  out->bytes_per_ref = (byte(3) & 0x80) != 0 ? 3 : 2;
  // Code page 65001 text is already UTF-8 and is not converted; a code page of 0 is read as 1252.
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
    // An entry with no length and no references is an unused id, kept as an empty string so that
    // later ids do not shift.
    if (length == 0 && refs == 0) {
      out->strings.emplace_back();
      continue;
    }
    if (length == 0 && i + 8 <= pool->size()) {
      // Over 64 KiB: the high word of the length is in this entry, the rest in the next.
      i += 4;
      // Example: refs 1 and a next-entry length of 0x0010 give 0x10010 bytes.
      length = refs << 16 | byte(i) | byte(i + 1) << 8;
    }
    if (offset + length > data->size()) {
      *error = "the transform's string pool is damaged";
      ok = false;
      break;
    }
    // Strings lie end to end in _StringData in id order, so each takes the next length bytes.
    std::string bytes = data->substr(offset, length);
    offset += length;
    if (conv != reinterpret_cast<GIConv>(-1)) {
      gsize written = 0;
      gchar* converted = g_convert_with_iconv(bytes.data(), static_cast<gssize>(bytes.size()), conv,
                                              nullptr, &written, nullptr);
      // When conversion fails the raw bytes are kept.
      if (converted != nullptr) {
        bytes.assign(converted, written);
        g_free(converted);
      }
    }
    out->strings.push_back(std::move(bytes));
  }
  // The damaged-pool path also reaches this line after its break, so the converter is closed on
  // both paths.
  if (conv != reinterpret_cast<GIConv>(-1)) g_iconv_close(conv);
  return ok;
}

std::string ColumnDefinition(const Column& c) {
  std::string def = "`" + c.name + "` ";
  // The low byte is the size. Example: a non-nullable string column Name of size 64 gives "`Name`
  // CHAR(64) NOT NULL", and an integer of size 4 gives LONG.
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
  // A mask of 0 marks a deleted row; otherwise InRecord uses it to pick the columns the record
  // carries, and ChangeRows reads bit 0 as leave to insert a missing row.
  uint32_t mask = 0;
  Row cells;
  // Whether each column was in the record, so absent columns are left out of inserts and updates.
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
  // Records follow one another to the end of the stream; a single trailing byte is ignored.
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
        // The 2 bytes read for a binary cell go unused; SetParameter takes its data from a stream
        // named by the row's key.
        cell.null = false;  // the data is in a stream of its own
      } else if (c.string()) {
        if (v >= strings.strings.size()) {
          *error = "a transform record names a string it does not have";
          return false;
        }
        cell.text = strings.strings[v];
        // An empty string, id 0 included, makes a null cell.
        cell.null = cell.text.empty();
      } else if (v != 0) {
        cell.null = false;
        // A stored 0 is null. Otherwise 2-byte values carry a 0x8000 bias and 4-byte values a
        // flipped top bit: 0x8005 gives 5, 0x7FFF gives -1 and 0x80000003 gives 3.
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
  // A binary field becomes an in-memory stream that owns a copy of the named transform stream; a
  // missing stream leaves the field unset.
  if (c.binary()) {
    auto data = ReadCompoundStream(file, stream.c_str());
    if (!data) return;
    GObjectPtr<GInputStream> in(g_memory_input_stream_new_from_data(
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

// The transform's table streams by table name (not its string pool).
std::map<std::string, std::string> TableStreams(GsfInfile* file) {
  std::map<std::string, std::string> streams;  // table -> data
  int children = gsf_infile_num_children(file);
  for (int i = 0; i < children; ++i) {
    const char* name = gsf_infile_name_by_index(file, i);
    if (name == nullptr) continue;
    bool table = false;
    std::string decoded = DecodeStreamName(name, &table);
    // Only streams with the table mark are kept, minus the two string-pool streams; an unreadable
    // or oversized stream is skipped.
    if (!table || decoded == "_StringPool" || decoded == "_StringData") continue;
    auto data = ReadCompoundStream(file, name);
    if (data) streams[decoded] = *data;
  }
  return streams;
}

// Adds and drops the tables the transform's _Tables and _Columns streams name, and adds the
// columns it gives old tables.
bool ChangeTables(Database& db, std::map<std::string, std::string>& streams,
                  const TransformStrings& strings, uint32_t suppressed,
                  std::set<std::string>& existing, std::string* error) {
  // The fixed layouts of the _Tables and _Columns streams: one string key, and a string plus a
  // 2-byte number as key followed by a name and a 2-byte type.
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
    // A null column number takes the next count for that table, so two such rows become columns 1
    // and 2. Numbers fill slot number - 1, so gaps stay as columns with no name.
    int number = r.cells[1].null ? ++next_number[table] : r.cells[1].number;
    auto& list = new_columns[table];
    if (static_cast<int>(list.size()) < number) list.resize(static_cast<size_t>(number));
    list[static_cast<size_t>(number - 1)] = {r.cells[2].text, r.cells[3].number};
  }
  for (const auto& r : table_records) {
    const std::string& table = r.cells[0].text;
    // A deletion drops the table; dropping a table the package lacks is an error unless that error
    // condition is suppressed.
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
    // Adding a table the package already has is an error unless suppressed; when suppressed, the
    // record is skipped.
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
      // A slot left empty by the numbering stops the whole transform.
      if (columns[i].name.empty()) {
        *error = "the transform leaves a column of the new table " + table + " undefined";
        return false;
      }
      sql += (i == 0 ? "" : ", ") + ColumnDefinition(columns[i]);
      if (columns[i].key()) keys += (keys.empty() ? "`" : ", `") + columns[i].name + "`";
    }
    // Columns keep their numbered order, and the key columns, in that order, form the primary key.
    sql += " PRIMARY KEY " + keys + ")";
    if (!db.Exec(sql, nullptr, error)) return false;
    existing.insert(table);
  }
  // Columns past a table's current count are appended; a table just created already has them all,
  // so only old tables gain columns here.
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
  return true;
}

// Whether the table has the row whose key columns key_params holds.
bool RowExists(LibmsiDatabase* raw, const std::string& table, const std::string& where,
               LibmsiRecord* key_params, bool* found, std::string* error) {
  GErrorHolder qerr;
  GObjectPtr<LibmsiQuery> query(
      libmsi_query_new(raw, ("SELECT * FROM `" + table + "`" + where).c_str(), &qerr.error));
  if (!query || !libmsi_query_execute(query.get(), key_params, &qerr.error)) {
    *error = "the table " + table + " cannot be searched: " + qerr.Message("unknown error");
    return false;
  }
  GErrorHolder ferr;
  // Only whether a first row comes back matters; a fetch error counts as not found.
  GObjectPtr<LibmsiRecord> row(libmsi_query_fetch(query.get(), &ferr.error));
  *found = row != nullptr;
  libmsi_query_close(query.get(), nullptr);
  return true;
}

// Deletes, inserts and updates the rows of one table as its transform stream says.
bool ChangeRows(Database& db, LibmsiDatabase* raw, GsfInfile* file, const std::string& table,
                const std::string& data, const TransformStrings& strings, uint32_t suppressed,
                std::string* error) {
  std::vector<Column> columns;
  if (!db.Columns(table, &columns, error)) return false;
  // A table the package lacks reads as having no columns, so any row change on it fails, whatever
  // is suppressed.
  if (columns.empty()) {
    *error = "the transform changes the table " + table + ", which the package lacks";
    return false;
  }
  std::vector<TransformRecord> records;
  if (!ParseRecords(data, columns, strings, &records, error)) return false;
  for (const auto& r : records) {
    std::string where;
    std::vector<size_t> key_columns;
    // The clause names each key column in column order, as " WHERE `A` = ? AND `B` = ?", matching
    // the fields fill_keys sets from first on.
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!columns[i].key()) continue;
      where += (where.empty() ? " WHERE `" : " AND `") + columns[i].name + "` = ?";
      key_columns.push_back(i);
    }
    // The stream holding binary cell data is named from the table and the row's key cells, without
    // the table mark.
    std::string stream = EncodeStreamName(StreamKeyName(table, columns, r.cells), false);
    auto fill_keys = [&](LibmsiRecord* params, guint first) {
      for (size_t k = 0; k < key_columns.size(); ++k) {
        SetParameter(params, first + static_cast<guint>(k), columns[key_columns[k]],
                     r.cells[key_columns[k]], file, stream);
      }
    };
    GObjectPtr<LibmsiRecord> key_params(libmsi_record_new(static_cast<guint>(key_columns.size())));
    fill_keys(key_params.get(), 1);
    bool found = false;
    if (!RowExists(raw, table, where, key_params.get(), &found, error)) return false;
    // A mask of 0 deletes the found row; a missing row is an error unless that condition is
    // suppressed.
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
      // A missing row is inserted only when mask bit 0 is set; otherwise the record updates a row
      // that is not there.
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
        // Only the columns the record carries, keys included, are named in the insert.
        names += (names.empty() ? "`" : ", `") + columns[i].name + "`";
        marks += marks.empty() ? "?" : ", ?";
        all.push_back(i);
      }
      GObjectPtr<LibmsiRecord> params(libmsi_record_new(static_cast<guint>(all.size())));
      for (size_t k = 0; k < all.size(); ++k) {
        SetParameter(params.get(), static_cast<guint>(k + 1), columns[all[k]], r.cells[all[k]],
                     file, stream);
      }
      if (!db.Exec("INSERT INTO `" + table + "` (" + names + ") VALUES (" + marks + ")",
                   params.get(), error)) {
        return false;
      }
      continue;
    }
    // A found row is updated even when bit 0 is set, and one with no non-key column in the record
    // is left as it is.
    if (set.empty()) continue;
    std::string assignments;
    for (size_t i : set)
      assignments += (assignments.empty() ? "`" : ", `") + columns[i].name + "` = ?";
    GObjectPtr<LibmsiRecord> params(
        libmsi_record_new(static_cast<guint>(set.size() + key_columns.size())));
    for (size_t k = 0; k < set.size(); ++k) {
      SetParameter(params.get(), static_cast<guint>(k + 1), columns[set[k]], r.cells[set[k]], file,
                   stream);
    }
    // The SET placeholders come before the WHERE ones, so values fill fields 1 to set.size() and
    // the keys follow.
    fill_keys(params.get(), static_cast<guint>(set.size() + 1));
    if (!db.Exec("UPDATE `" + table + "` SET " + assignments + where, params.get(), error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Table and column changes run before any row change, so rows of new tables and new columns can be
// written; tables then change in name order. A failure part way returns false with the earlier
// statements already run on raw.
bool ApplyTransformFile(LibmsiDatabase* raw, const std::string& path, uint32_t suppressed,
                        std::string* error) {
  GObjectPtr<GsfInfile> file = OpenTransformStorage(path, error);
  if (!file) return false;
  TransformStrings strings;
  if (!LoadTransformStrings(file.get(), &strings, error)) return false;
  Database db(raw);
  std::set<std::string> existing;
  if (!db.TableNames(&existing, error)) return false;
  std::map<std::string, std::string> streams = TableStreams(file.get());
  if (!ChangeTables(db, streams, strings, suppressed, existing, error)) return false;
  for (const auto& [table, data] : streams) {
    if (table == "_Tables" || table == "_Columns") continue;
    if (!ChangeRows(db, raw, file.get(), table, data, strings, suppressed, error)) return false;
  }
  return true;
}

namespace {

// Copies every stream and storage under in into out.
bool CopyStorage(GsfInfile* in, GsfOutfile* out) {
  int count = gsf_infile_num_children(in);
  for (int i = 0; i < count; ++i) {
    const char* name = gsf_infile_name_by_index(in, i);
    GObjectPtr<GsfInput> child(gsf_infile_child_by_index(in, i));
    if (name == nullptr || !child) return false;
    // A child that is itself a compound file with a child count is recreated as a storage and
    // copied recursively; any other child has its bytes copied.
    bool storage =
        GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0;
    GObjectPtr<GsfOutput> target(gsf_outfile_new_child(out, name, storage));
    if (!target) return false;
    bool ok = storage ? CopyStorage(GSF_INFILE(child.get()), GSF_OUTFILE(target.get()))
                      : gsf_input_copy(child.get(), target.get());
    // Each child is closed even when its copy failed, and a failed close fails the copy too.
    if (!gsf_output_close(target.get()) || !ok) return false;
  }
  return true;
}

}  // namespace

bool ExtractEmbeddedTransform(const std::string& package, const std::string& name,
                              const std::string& out, std::string* error) {
  InitGsf();
  GErrorHolder err;
  GObjectPtr<GsfInput> input(gsf_input_stdio_new(package.c_str(), &err.error));
  GErrorHolder ole_error;
  GObjectPtr<GsfInfile> file(input ? gsf_infile_msole_new(input.get(), &ole_error.error) : nullptr);
  if (!file) {
    *error = "the package cannot be read";
    return false;
  }
  GObjectPtr<GsfInput> child(gsf_infile_child_by_name(file.get(), name.c_str()));
  // The name must be a sub-storage of the package, not a plain stream.
  if (!child || !GSF_IS_INFILE(child.get()) ||
      gsf_infile_num_children(GSF_INFILE(child.get())) < 0) {
    *error = "the package holds no transform " + name;
    return false;
  }
  GErrorHolder out_error;
  GObjectPtr<GsfOutput> sink(gsf_output_stdio_new(out.c_str(), &out_error.error));
  GObjectPtr<GsfOutfile> target(sink ? gsf_outfile_msole_new(sink.get()) : nullptr);
  if (!target) {
    *error = "cannot write " + out;
    return false;
  }
  bool ok = CopyStorage(GSF_INFILE(child.get()), target.get());
  // The compound output is closed before the file sink, which is closed only if it is still open.
  if (!gsf_output_close(GSF_OUTPUT(target.get()))) ok = false;
  if (!gsf_output_is_closed(sink.get())) gsf_output_close(sink.get());
  if (!ok) *error = "the transform " + name + " cannot be read from the package";
  return ok;
}

}  // namespace launchweave::msi
