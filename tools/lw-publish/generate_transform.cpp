/*
 * Compares a base and a changed installer database and writes a transform that turns one into the
 * other. For each table in either database it records a dropped table, a new table with its
 * columns, columns appended at the end, and deleted, inserted and updated rows, each as a mask
 * plus cells. All string cells are then given ids in one shared pool, and the records are encoded,
 * with the reference width set by the pool's size. The table streams, the pool, binary-cell
 * streams and a summary are written as a compound file under a temporary name, which is renamed
 * over out only when everything succeeded.
 */
#include "generate_transform.h"

#include <gio/gio.h>
#include <gsf/gsf-msole-utils.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <libmsi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "msi/summary_stream.h"
#include "msi/transform_tables.h"
#include "platform/glib_ptr.h"
#include "platform/text.h"

namespace launchweave::publish {
namespace {

using msi::Cell;
using msi::Column;
using msi::Database;
using msi::EncodeStreamName;
using msi::EncodeSummary;
using msi::FileTime;
using msi::InitGsf;
using msi::InRecord;
using msi::kPidCharCount;
using msi::kPidCodepage;
using msi::kPidCreateTime;
using msi::kPidLastAuthor;
using msi::kPidPageCount;
using msi::kPidRevNumber;
using msi::kPidTemplate;
using msi::kPidTitle;
using msi::kSummaryStream;
using msi::kTypeKey;
using msi::kTypeNullable;
using msi::kTypeString;
using msi::kTypeValid;
using msi::Row;
using msi::StreamKeyName;
using msi::SummaryProperties;
using msi::Table;
using platform::GErrorHolder;
using platform::GObjectPtr;

// The transform's own string pool.
class StringPool {
 public:
  explicit StringPool(int codepage) : codepage_(codepage) {}
  // Ids start at 1 in order of first appearance and refs_[id - 1] counts each use; a null or empty
  // cell is id 0 and is not counted.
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
  // Once the pool reaches 0xFFFF strings, every string reference in every table stream is written
  // with 3 bytes instead of 2.
  int bytes_per_ref() const { return strings_.size() >= 0xFFFF ? 3 : 2; }

  bool Encode(std::string* pool, std::string* data, std::string* error) const {
    auto put16 = [&](uint32_t v) {
      pool->push_back(static_cast<char>(v & 0xFF));
      pool->push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    // The header is the code page, with the top bit set when references are 3 bytes wide, written
    // as two little-endian 16-bit halves.
    uint32_t header = static_cast<uint32_t>(codepage_) | (bytes_per_ref() == 3 ? 0x80000000u : 0);
    put16(header & 0xFFFF);
    put16(header >> 16);
    // Code page 65001 or 0 means the UTF-8 text is written as it is; any other page converts each
    // string and fails on text that page cannot express.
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
      // A string of 64 KiB or more is written as a zero length, a zero count, its high 16 bits and
      // then the length's low 16 bits along with its count.
      if (bytes.size() >= 0x10000) {
        put16(0);
        put16(static_cast<uint32_t>(bytes.size() >> 16));
      }
      put16(static_cast<uint32_t>(bytes.size() & 0xFFFF));
      // Counts above 0xFFFF are capped so they fit in 16 bits.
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
  // The stream's table name.
  std::string name;
  std::vector<Column> columns;
  // Mask 0 deletes the row (or, in _Tables, drops the table); (n << 8) | 1 inserts all n cells;
  // any other value is a bit mask of the changed non-key columns.
  std::vector<std::pair<uint32_t, Row>> records;  // mask, cells
};

// Appends value little-endian in the given byte count; Put(&s, 0x1234, 2) appends 0x34 then 0x12.
void Put(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool WriteChild(GsfOutfile* file, const std::string& name, const std::string& data,
                std::string* error) {
  // FALSE asks for a plain stream, not a storage; the stream must be closed to be committed to the
  // compound file.
  GObjectPtr<GsfOutput> child(gsf_outfile_new_child(file, name.c_str(), FALSE));
  if (!child ||
      !gsf_output_write(child.get(), data.size(), reinterpret_cast<const guint8*>(data.data())) ||
      !gsf_output_close(child.get())) {
    *error = "the transform stream cannot be written";
    return false;
  }
  return true;
}

}  // namespace

// For callers that do not need the counts, which are computed and then discarded.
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
  // _Tables and _Columns records are built alongside the table streams and are written first.
  TableStream tables_stream{"_Tables", {{"Name", kTypeValid | kTypeString | kTypeKey | 64}}, {}};
  TableStream columns_stream{"_Columns",
                             {{"Table", kTypeValid | kTypeString | kTypeKey | 64},
                              {"Number", kTypeValid | kTypeKey | 2},
                              {"Name", kTypeValid | kTypeString | 64},
                              {"Type", kTypeValid | 2}},
                             {}};
  // Empty text becomes a null cell, so it gets string id 0.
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
    // A table only in the base is dropped by a mask-0 record in _Tables; its rows need no stream
    // of their own.
    if (!in_changed) {
      tables_stream.records.push_back({0, {text_cell(name)}});
      ++counts->tables;
      continue;
    }
    TableStream stream{name, after.columns, {}};
    if (!in_base) {
      // A new table gets an insert record in _Tables, and each of its columns gets one in
      // _Columns.
      tables_stream.records.push_back({(1u << 8) | 1, {text_cell(name)}});
      // New tables' columns carry no number: they are numbered in order when applied.
      for (const auto& c : after.columns) {
        columns_stream.records.push_back(
            {(4u << 8) | 1, {text_cell(name), Cell{}, text_cell(c.name), int_cell(c.type)}});
      }
      // With no base table, the same columns are used on both sides, so the row comparison below
      // reads every row as inserted.
      before.columns = after.columns;
    } else {
      // Columns may be added at the end; any other change of the columns is not a transform's.
      bool prefix = before.columns.size() <= after.columns.size();
      // The base columns must be a prefix of the changed ones with matching names and types;
      // dropped, renamed, retyped or reordered columns end the whole run with an error.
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
        // An added key column would change how rows are identified, so it is refused.
        if (c.key()) {
          *error = "a key column was added to table " + name;
          return false;
        }
        columns_stream.records.push_back({(4u << 8) | 1,
                                          {text_cell(name), int_cell(static_cast<int32_t>(i + 1)),
                                           text_cell(c.name), int_cell(c.type)}});
      }
    }
    // Rows are compared by key; records are sized to the changed table's column count, even for
    // deleted rows.
    size_t n = after.columns.size();
    for (const auto& [key, row] : before.rows) {
      if (after.rows.count(key) == 0) {
        // A delete record carries only the key cells; every other cell is left default.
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
        // A row with a key not in the base is inserted whole; in a 5-column table the mask is
        // 0x0501.
        stream.records.push_back({(static_cast<uint32_t>(n) << 8) | 1, row});
        ++counts->inserted;
        continue;
      }
      // Bit i marks column i as changed; with changes in columns 1 and 3 the mask is 0x000A.
      uint32_t mask = 0;
      bool wide = false;
      for (size_t i = 0; i < n; ++i) {
        // A base row lacks the appended columns, so these compare against a default cell and count
        // as changed when the new value differs from it.
        Cell was = i < old->second.size() ? old->second[i] : Cell{};
        // Key columns are never in an update mask, because the key names the row being changed.
        if (after.columns[i].key() || was == row[i]) continue;
        if (i >= 16) wide = true;
        // Clamping the shift keeps it defined past column 31; such rows are written as full
        // inserts anyway.
        mask |= 1u << std::min<size_t>(i, 31);
      }
      // Rows whose non-key cells all match produce no record.
      if (mask == 0) continue;
      // A change beyond the 16 columns a mask can name replaces the whole row.
      stream.records.push_back({wide ? (static_cast<uint32_t>(n) << 8) | 1 : mask, row});
      ++counts->updated;
    }
    // Tables without any records get no stream and are not counted.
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
  // A database with no code page but with bytes of 0x80 or more gets UTF-8, so its strings are
  // written without conversion.
  if (codepage == 0 && non_ascii) codepage = 65001;
  StringPool pool(codepage);
  // The order fixed here is used both for assigning ids and for writing streams, so ids[t] lines
  // up with ordered[t].
  std::vector<TableStream*> ordered = {&tables_stream, &columns_stream};
  for (auto& s : streams) ordered.push_back(&s);
  // Ids first, so that the width of a string reference is known.
  std::vector<std::vector<std::vector<uint32_t>>> ids;
  // Only string columns present in a record take an id; the width of a reference depends on the
  // final pool size, so every id is assigned before anything is encoded.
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
  // Read once, after every id exists, so all streams use the same width.
  int ref_bytes = pool.bytes_per_ref();
  std::vector<std::pair<std::string, std::string>> children;
  for (size_t t = 0; t < ordered.size(); ++t) {
    const TableStream& s = *ordered[t];
    // _Tables or _Columns with no records gets no stream.
    if (s.records.empty()) continue;
    std::string data;
    for (size_t r = 0; r < s.records.size(); ++r) {
      const auto& [mask, row] = s.records[r];
      // Only the mask's low 16 bits are stored.
      Put(&data, mask, 2);
      for (size_t i = 0; i < s.columns.size(); ++i) {
        const Column& c = s.columns[i];
        if (!InRecord(mask, c, i)) continue;
        if (c.binary()) {
          // A binary cell writes a zero in the table and moves its bytes into a stream named after
          // the table and the row's keys.
          Put(&data, 0, 2);
          children.push_back(
              {EncodeStreamName(StreamKeyName(s.name, s.columns, row), false), row[i].text});
        } else if (c.string()) {
          Put(&data, ids[t][r][i], ref_bytes);
        } else if (c.int_width() == 2) {
          // Two-byte integers are stored offset by 0x8000, so 5 becomes 0x8005 and -1 becomes
          // 0x7FFF; a null cell is 0.
          Put(&data, row[i].null ? 0 : static_cast<uint32_t>(row[i].number + 0x8000), 2);
        } else {
          // Four-byte integers flip the top bit, so 5 becomes 0x80000005 and -1 becomes
          // 0x7FFFFFFF; a null cell is 0.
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
  // Joins code and version without a separator on each side, then the base's upgrade code:
  // "{A}1.0;{B}1.1;{U}".
  summary[kPidRevNumber] = code(*base) + version(*base) + ";" + code(*changed) + version(*changed) +
                           ";" + base->Property("UpgradeCode");
  // The page count is the larger of 200 and the two databases' version properties.
  summary[kPidPageCount] =
      static_cast<int32_t>(std::max(200, std::max(base->SummaryInt(LIBMSI_PROPERTY_VERSION),
                                                  changed->SummaryInt(LIBMSI_PROPERTY_VERSION))));
  // Validation flags take the high 16 bits and error conditions the low 16.
  summary[kPidCharCount] =
      static_cast<int32_t>((options.validation << 16) | (options.error_conditions & 0xFFFF));
  // 100-ns intervals since 1601.
  summary[kPidCreateTime] =
      FileTime{(static_cast<uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000ull};
  children.push_back({kSummaryStream, EncodeSummary(summary)});

  // Written beside out under a temporary name, renamed when complete.
  std::string temp = out + ".lw-XXXXXX";
  // mkstemp replaces the X's in temp with a unique name and creates that file, so the final file
  // is never partly written.
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = "cannot create a file beside " + out;
    return false;
  }
  // Only the name is needed; gsf reopens the file by path.
  close(fd);
  bool ok = true;
  {
    GErrorHolder err;
    GObjectPtr<GsfOutput> sink(gsf_output_stdio_new(temp.c_str(), &err.error));
    GObjectPtr<GsfOutfile> file(sink ? gsf_outfile_msole_new(sink.get()) : nullptr);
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
      // The sink is closed here only when closing the compound file left it open, and an earlier
      // error message is kept.
      if (!gsf_output_is_closed(sink.get()) && !gsf_output_close(sink.get()) && ok) {
        *error = "cannot write " + temp;
        ok = false;
      }
    }
  }
  // The rename replaces any existing out file with the finished transform.
  if (ok && std::rename(temp.c_str(), out.c_str()) != 0) {
    *error = "cannot rename " + temp + " to " + out;
    ok = false;
  }
  // On any failure the temporary file is removed and out is left untouched.
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace launchweave::publish
