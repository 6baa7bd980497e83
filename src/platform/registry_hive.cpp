/*
 * Keeps a Windows-style registry of keys and typed values in an SQLite database: table keys holds
 * one row per key (parent id, name as written, folded lname), table vals one row per value. Open
 * creates or checks the database, sets up schema and name folding, or falls back to a read-only
 * hive whose writes go through RefuseWrite; Default shares one hive per HivePath. Each call that
 * reads or writes keys or values takes mutex_ and walks the path one part at a time with FindKey
 * or EnsureKey, comparing FoldName forms. Writes run in a WriteTransaction, nested as savepoints
 * inside a BeginBatch/CommitBatch batch, and reads share one ReadTransaction.
 */
#include "platform/registry_hive.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/little_endian.h"
#include "platform/private_files.h"
#include "platform/state_root.h"
#include "platform/text.h"

namespace launchweave::platform {
namespace {

// Stored under meta 'format' when a hive is created; OpenDatabase refuses any non-empty database
// whose 'format' row differs.
constexpr const char* kFormat = "launchweave-hive-1";
// Set in "meta" once every stored lower-case name is in FoldName's form.
constexpr const char* kFolding = "unicode-simple-upper-1";

// Kept as cached statements so ReadTransaction can begin and end a read without preparing SQL on
// each call.
constexpr char kBeginRead[] = "BEGIN";
constexpr char kEndRead[] = "COMMIT";
constexpr char kFindKey[] = "SELECT id FROM keys WHERE parent = ?1 AND lname = ?2";
// Used only on read-only hives that were never migrated: a non-ASCII name may still be stored
// under an older lower-case form, so the stored name is also folded on the fly with lw_fold.
constexpr char kFindKeyUnfolded[] =
    "SELECT id FROM keys WHERE parent = ?1 AND (lname = ?2 OR lw_fold(name) = ?2)";
constexpr char kInsertKey[] = "INSERT INTO keys(parent, name, lname) VALUES(?1, ?2, ?3)";
// WriteValue tries this first, so an existing value keeps its row, its original spelling and its
// seq (hence its place in enumeration), and only its type and data change.
constexpr char kUpdateValue[] =
    "UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND lname = ?2";
constexpr char kInsertValue[] =
    "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5)";
constexpr char kQueryValue[] = "SELECT name, type, data FROM vals WHERE key = ?1 AND lname = ?2";
constexpr char kQueryValueUnfolded[] =
    "SELECT name, type, data FROM vals WHERE key = ?1 AND (lname = ?2 OR lw_fold(name) = ?2)";
// Values are listed in first-write order through the autoincrement seq; subkeys below are listed
// by folded name.
constexpr char kEnumValues[] = "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq";
constexpr char kEnumSubkeys[] = "SELECT name FROM keys WHERE parent = ?1 ORDER BY lname";
// One row is enough for DeleteKey to refuse.
constexpr char kHasSubkey[] = "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1";
constexpr char kDropValues[] = "DELETE FROM vals WHERE key = ?1";
constexpr char kDropKey[] = "DELETE FROM keys WHERE id = ?1";
constexpr char kDropValue[] = "DELETE FROM vals WHERE key = ?1 AND lname = ?2";

// g_reporter_mutex guards g_refused_write_reporter, which every hive shares. g_refusal_announced
// makes RefuseWrite's stderr notice appear once per process, however many writes are refused.
std::mutex g_reporter_mutex;
std::function<void(const std::string&)> g_refused_write_reporter;
std::atomic<bool> g_refusal_announced{false};

// SQL function lw_fold(text), registered in OpenDatabase, applies FoldName to its one argument and
// returns NULL for NULL. The length comes from sqlite3_value_bytes rather than a terminator, and
// SQLITE_TRANSIENT makes SQLite copy the result before the local string goes away.
void FoldSqlFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (text == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  std::string folded = RegistryHive::FoldName(
      std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// ASCII names fold alike under old and new rules, so only names with a byte of 0x80 or more need
// migration or the unfolded lookup.
bool HasNonAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// "file:" URI of a path (for the read-only open modes), with the URI's own characters escaped.
std::string FileUri(const std::filesystem::path& file, const char* query) {
  std::string uri = "file:";
  for (char c : std::filesystem::absolute(file).string()) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri + "?" + query;
}
// Lengths in bytes of UTF-8 text. ValidPath rejects a key path with any part over
// kMaxKeyNameLength; WriteValue rejects longer value names and data over 16 MiB.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxValueData = 16 * 1024 * 1024;

// A statement prepared for one use, or one borrowed from the connection's cache (reset and
// cleared when the borrower is done).
class Statement {
 public:
  // A failed prepare leaves stmt_ null: ok() reports it, Bind does nothing and Step returns
  // SQLITE_ERROR, so callers only need to check Step.
  Statement(sqlite3* db, const char* sql) : owned_(true) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  // cached is null when Prepared failed; the destructor then does nothing.
  explicit Statement(sqlite3_stmt* cached) : stmt_(cached), owned_(false) {}
  // A borrowed statement is reset and its bindings cleared, so the next borrower from the cache
  // starts at the first row with no leftover parameters; an owned one is finalized.
  ~Statement() {
    if (owned_) {
      sqlite3_finalize(stmt_);
    } else if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int index, int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& Bind(int index, std::string_view text) {
    if (stmt_)
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, const std::vector<uint8_t>& blob) {
    // An empty vector's data() may be null, and a null pointer binds SQL NULL, which the NOT NULL
    // data column rejects; "" binds a zero-length blob instead.
    if (stmt_)
      sqlite3_bind_blob(stmt_, index, blob.empty() ? "" : static_cast<const void*>(blob.data()),
                        static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  // A NULL column reads as an empty string; the length comes from sqlite3_column_bytes, so
  // embedded zero bytes are kept.
  std::string Text(int column) {
    auto* p = sqlite3_column_text(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  std::vector<uint8_t> Blob(int column) {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool owned_;
};

// Runs a write as one IMMEDIATE transaction, so concurrent processes never see half of it. In
// an open batch the write is a savepoint of the batch's transaction instead.
class WriteTransaction {
 public:
  // sqlite3_get_autocommit returns 0 while a transaction is open, such as a batch from BeginBatch.
  // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here, after the busy
  // timeout, rather than partway through the write.
  explicit WriteTransaction(sqlite3* db) : db_(db), nested_(sqlite3_get_autocommit(db) == 0) {
    active_ = sqlite3_exec(db_, nested_ ? "SAVEPOINT lw_write" : "BEGIN IMMEDIATE", nullptr,
                           nullptr, nullptr) == SQLITE_OK;
  }
  // Leaving without Commit undoes the write. A nested write rolls back to its savepoint and then
  // releases it, so the batch's transaction and its earlier writes stay as they were.
  ~WriteTransaction() {
    if (!active_) return;
    if (nested_) {
      sqlite3_exec(db_, "ROLLBACK TO lw_write; RELEASE lw_write", nullptr, nullptr, nullptr);
    } else {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  bool active() const { return active_; }
  bool Commit() {
    if (!active_) return false;
    // Cleared before the statement runs, so the destructor never issues a rollback after a commit
    // attempt.
    active_ = false;
    return sqlite3_exec(db_, nested_ ? "RELEASE lw_write" : "COMMIT", nullptr, nullptr, nullptr) ==
           SQLITE_OK;
  }

 private:
  sqlite3* db_;
  bool nested_;
  bool active_;
};

// Holds one read transaction over a lookup's statements (a key per path part, then the value),
// so that the hive's shared lock is taken once per call rather than once per statement. Inside
// an open transaction (a batch or a write) it does nothing.
class ReadTransaction {
 public:
  // Does nothing if a transaction is already open or either cached statement failed to prepare. A
  // plain BEGIN is deferred, so the shared lock is taken by the first read inside it.
  ReadTransaction(sqlite3* db, sqlite3_stmt* begin, sqlite3_stmt* end) : db_(db), end_(end) {
    if (sqlite3_get_autocommit(db) == 0 || begin == nullptr || end == nullptr) return;
    active_ = sqlite3_step(begin) == SQLITE_DONE;
    // Reset at once so the cached BEGIN can be stepped again by the next call.
    sqlite3_reset(begin);
  }
  ~ReadTransaction() {
    if (!active_) return;
    int rc = sqlite3_step(end_);
    sqlite3_reset(end_);
    // A failed COMMIT is followed by ROLLBACK so the connection does not stay inside the read
    // transaction.
    if (rc != SQLITE_DONE) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  sqlite3* db_;
  sqlite3_stmt* end_;
  bool active_ = false;
};

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Only key-name length is checked; an empty list is valid and names the root key itself.
bool ValidPath(const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    if (part.size() > kMaxKeyNameLength) return false;
  }
  return true;
}

// Applies the 32-bit view's redirection to the key path's parts.
std::vector<std::string> RedirectParts(RegRoot root, std::vector<std::string> parts, RegView view) {
  if (view != RegView::k32) return parts;
  auto is_wow = [](const std::string& s) { return EqualsIgnoreCase(s, "WOW6432Node"); };
  if (root == RegRoot::kLocalMachine && !parts.empty() && EqualsIgnoreCase(parts[0], "SOFTWARE")) {
    if (parts.size() < 2 || !is_wow(parts[1])) parts.insert(parts.begin() + 1, "WOW6432Node");
  } else if (root == RegRoot::kClassesRoot) {
    if (parts.empty() || !is_wow(parts[0])) parts.insert(parts.begin(), "WOW6432Node");
  }
  return parts;
}

}  // namespace

// These strings are also the names of the top-level rows in keys: FindKey and EnsureKey look each
// root up as a child of parent 0. The trailing return covers values outside the enum.
const char* RegRootName(RegRoot root) {
  switch (root) {
    case RegRoot::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegRoot::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case RegRoot::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case RegRoot::kUsers:
      return "HKEY_USERS";
    case RegRoot::kCurrentConfig:
      return "HKEY_CURRENT_CONFIG";
    case RegRoot::kDynData:
      return "HKEY_DYN_DATA";
  }
  return "";
}

// Any type without a name here, kRegNone included, reads as REG_NONE.
const char* RegTypeName(uint32_t type) {
  switch (type) {
    case kRegSz:
      return "REG_SZ";
    case kRegExpandSz:
      return "REG_EXPAND_SZ";
    case kRegBinary:
      return "REG_BINARY";
    case kRegDword:
      return "REG_DWORD";
    case kRegMultiSz:
      return "REG_MULTI_SZ";
    case kRegQword:
      return "REG_QWORD";
    default:
      return "REG_NONE";
  }
}

// Case-insensitive inverse of RegTypeName over the seven listed types, so "reg_dword" gives
// kRegDword; any other name gives nullopt.
std::optional<uint32_t> RegTypeFromName(std::string_view name) {
  for (uint32_t type :
       {kRegNone, kRegSz, kRegExpandSz, kRegBinary, kRegDword, kRegMultiSz, kRegQword}) {
    if (EqualsIgnoreCase(name, RegTypeName(type))) return type;
  }
  return std::nullopt;
}

// UTF-16 little-endian with a two-byte terminator: "A" gives 41 00 00 00, so the size is (code
// units + 1) * 2.
std::vector<uint8_t> RegStringData(std::string_view utf8) {
  std::u16string wide = Utf8ToUtf16(utf8);
  std::vector<uint8_t> data;
  data.reserve((wide.size() + 1) * 2);
  for (char16_t c : wide) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// Each string carries its own terminator and one more pair of zero bytes ends the list: {"a","b"}
// gives 10 bytes, an empty list 2.
std::vector<uint8_t> RegMultiStringData(const std::vector<std::string>& strings) {
  std::vector<uint8_t> data;
  for (const auto& s : strings) {
    auto part = RegStringData(s);
    data.insert(data.end(), part.begin(), part.end());
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// Little-endian: 0x01020304 gives 04 03 02 01.
std::vector<uint8_t> RegDwordData(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// Same layout over eight bytes, lowest byte first.
std::vector<uint8_t> RegQwordData(uint64_t value) {
  std::vector<uint8_t> data(8);
  for (int i = 0; i < 8; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  return data;
}

std::string RegDataAsString(const std::vector<uint8_t>& data) {
  std::u16string wide = ReadUtf16Le(data.data(), data.size());
  // Text stops at the first zero code unit, dropping the terminator and anything after it; data
  // without one is read in full.
  if (const size_t end = wide.find(u'\0'); end != std::u16string::npos) wide.resize(end);
  return Utf16ToUtf8(wide);
}

// Splits at each zero code unit. An empty string, that is two zeros in a row, ends the list, and a
// last string without a terminator is still kept: a\0b\0\0 gives {"a","b"}.
std::vector<std::string> RegDataAsMultiString(const std::vector<uint8_t>& data) {
  std::vector<std::string> out;
  std::u16string current;
  for (char16_t c : ReadUtf16Le(data.data(), data.size())) {
    if (c != 0) {
      current.push_back(c);
      continue;
    }
    if (current.empty()) break;
    out.push_back(Utf16ToUtf8(current));
    current.clear();
  }
  if (!current.empty()) out.push_back(Utf16ToUtf8(current));
  return out;
}

// Lookups compare names in this form. Each code point goes through ICU's simple upper-case
// mapping: results in ASCII are then lowered, so "Software" and "SOFTWARE" both give "software",
// while others stay upper-case, so "é" gives "É". Bytes that are not valid UTF-8 are copied
// unchanged, so folding never fails.
std::string RegistryHive::FoldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      continue;
    }
    UChar32 upper = u_toupper(c);
    // ASCII results are lowered, which keeps them equal to the ASCII-lowered names
    // MigrateNameFolding leaves untouched.
    if (upper < 0x80) {
      out.push_back(static_cast<char>(upper >= 'A' && upper <= 'Z' ? upper - 'A' + 'a' : upper));
      continue;
    }
    uint8_t encoded[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(encoded, n, upper);  // room for any code point
    out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
  }
  return out;
}

// Replaces the process-wide callback that RefuseWrite hands each refused write's description; an
// empty function turns reporting off.
void RegistryHive::SetRefusedWriteReporter(std::function<void(const std::string&)> reporter) {
  std::lock_guard lock(g_reporter_mutex);
  g_refused_write_reporter = std::move(reporter);
}

RegistryHive::RegistryHive(sqlite3* db, bool read_only) : db_(db), read_only_(read_only) {}

// sqlite3_close_v2 keeps a connection alive until all its statements are finalized, so finalizing
// the cache first lets it close at once.
RegistryHive::~RegistryHive() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

// Prepares each SQL string once per connection and caches it in statements_ under the sql
// argument. A failed prepare is not cached and returns null, so the next call tries again, and the
// borrowing Statement becomes a no-op whose Step fails.
sqlite3_stmt* RegistryHive::Prepared(const char* sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    return nullptr;
  }
  statements_.emplace(sql, statement);
  return statement;
}

// Prints one notice to stderr per process, then passes the line, e.g. "registry hive is read-only;
// setting a value refused: HKEY_CURRENT_USER\Software", to any reporter. The reporter is copied
// under the lock and called outside it, so it may itself call SetRefusedWriteReporter.
long RegistryHive::RefuseWrite(const char* what, RegRoot root, std::string_view path) {
  std::string line = std::string("registry hive is read-only; ") + what +
                     " refused: " + RegRootName(root) + "\\" + std::string(path);
  if (!g_refusal_announced.exchange(true)) {
    std::fprintf(stderr,
                 "launchweave: the registry hive cannot be written; changes are lost (%s)\n",
                 line.c_str());
  }
  std::function<void(const std::string&)> reporter;
  {
    std::lock_guard lock(g_reporter_mutex);
    reporter = g_refused_write_reporter;
  }
  if (reporter) reporter(line);
  return kErrorAccessDenied;
}

// True only on SQLITE_OK; on failure the message stays readable through sqlite3_errmsg, which Open
// uses.
bool RegistryHive::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Hives written before names were folded for all of Unicode keep ASCII-lowered forms of their
// non-ASCII names; bring those to FoldName's form once. Two names that only now compare equal
// cannot both be reached: the later one keeps its old form.
bool RegistryHive::MigrateNameFolding() {
  // An existing marker means nothing to do. Open runs this only on a writable hive, before any
  // lookup can use the old forms.
  Statement marker(db_, "SELECT value FROM meta WHERE name = 'folding'");
  if (marker.Step() == SQLITE_ROW && marker.Text(0) == kFolding) return true;
  WriteTransaction tx(db_);
  if (!tx.active()) return false;
  for (const char* table : {"keys", "vals"}) {
    // Rows are read in full before any update, so the table is not changed while it is being
    // scanned.
    std::string select = std::string("SELECT rowid, name FROM ") + table;
    // OR IGNORE skips a row whose new form collides with a sibling under UNIQUE(parent, lname) or
    // UNIQUE(key, lname), leaving its old form in place instead of failing the whole migration.
    std::string update =
        std::string("UPDATE OR IGNORE ") + table + " SET lname = ?2 WHERE rowid = ?1";
    std::vector<std::pair<int64_t, std::string>> rows;
    {
      Statement all(db_, select.c_str());
      while (all.Step() == SQLITE_ROW) {
        std::string name = all.Text(1);
        if (HasNonAscii(name)) rows.emplace_back(all.Int(0), std::move(name));
      }
    }
    for (const auto& [rowid, name] : rows) {
      Statement fix(db_, update.c_str());
      fix.Bind(1, rowid).Bind(2, FoldName(name));
      // Returning drops tx, which rolls back every change made so far.
      if (fix.Step() != SQLITE_DONE) return false;
    }
  }
  // Written in the same transaction, so the fixed rows and the marker are committed together or
  // not at all.
  Statement mark(db_, "INSERT OR REPLACE INTO meta VALUES('folding', ?1)");
  mark.Bind(1, std::string_view(kFolding));
  return mark.Step() == SQLITE_DONE && tx.Commit();
}

namespace {

// Open treats kNotAHive as final; other failures of the read-write open lead on to a read-only
// attempt.
enum class OpenOutcome { kOpened, kNotAHive, kCannotWrite, kFailed };

// Opens the file's database with the given flags (and URI) and checks that it is a hive, or
// an empty database that may become one.
OpenOutcome OpenDatabase(const std::string& name, int flags, sqlite3** out, std::string* why) {
  sqlite3* db = nullptr;
  // FULLMUTEX lets the connection be used from several threads. The handle may be set even when
  // opening fails, so fail closes it.
  int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  auto fail = [&](OpenOutcome outcome, const std::string& reason) {
    *why = reason;
    sqlite3_close_v2(db);
    return outcome;
  };
  if (rc != SQLITE_OK) {
    return fail(OpenOutcome::kFailed, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  }
  // Waits up to 10 seconds for another connection's lock before a statement fails with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 10000);
  // Needed by the unfolded lookup queries; marked deterministic since its result depends only on
  // its argument.
  sqlite3_create_function(db, "lw_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          FoldSqlFunction, nullptr, nullptr);
  // Check the format before anything writes, so that a foreign or corrupt file stays as it is.
  bool empty = false;
  {
    // The first real read of the file. A file that is not an SQLite database fails here with
    // SQLITE_NOTADB, compared after masking off the extended-code bits, and becomes kNotAHive so
    // Open stops without touching it.
    Statement probe(db, "SELECT count(*) FROM sqlite_master");
    if (!probe.ok() || probe.Step() != SQLITE_ROW) {
      int code = sqlite3_errcode(db) & 0xFF;
      std::string reason = std::string("not readable: ") + sqlite3_errmsg(db);
      return fail(code == SQLITE_NOTADB ? OpenOutcome::kNotAHive : OpenOutcome::kFailed, reason);
    }
    // An empty database has no tables; Open will then create the schema and the format row.
    empty = probe.Int(0) == 0;
  }
  if (!empty) {
    Statement format(db, "SELECT value FROM meta WHERE name = 'format'");
    // A non-empty database is refused when its meta table is missing (prepare fails), has no
    // format row or holds another format.
    if (!format.ok() || format.Step() != SQLITE_ROW || format.Text(0) != kFormat) {
      return fail(OpenOutcome::kNotAHive, "not a launchweave registry hive");
    }
  }
  *out = db;
  return OpenOutcome::kOpened;
}

}  // namespace

std::unique_ptr<RegistryHive> RegistryHive::Open(const std::filesystem::path& file,
                                                 std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<RegistryHive> {
    if (error) *error = why;
    return nullptr;
  };
  // The hive is one account's: its folder 0700 when we make it, its files 0600. SQLite gives
  // the -wal and -shm files the database file's mode. Either step fails harmlessly on a
  // read-only root.
  CreatePrivateFolders(file.parent_path());
  CreatePrivateFile(file);

  std::string why;
  sqlite3* db = nullptr;
  OpenOutcome outcome =
      OpenDatabase(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db, &why);
  // A foreign file is never opened any other way, not even read-only.
  if (outcome == OpenOutcome::kNotAHive) {
    return fail("file " + file.string() + " is not a launchweave registry hive");
  }
  if (outcome == OpenOutcome::kOpened) {
    // The hive owns the connection from here; if setup fails, leaving this block destroys it and
    // closes the connection.
    std::unique_ptr<RegistryHive> hive(new RegistryHive(db, false));
    // sqlite3_db_readonly gives 1 when the file could only be opened read-only, and such a hive
    // goes on to the read-only path. WAL lets readers in other processes go on while one writes.
    // Setup uses IF NOT EXISTS and OR IGNORE, so it can run on every open.
    if (sqlite3_db_readonly(db, "main") != 1 && hive->Exec("PRAGMA journal_mode=WAL") &&
        hive->Exec("CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT);"
                   "INSERT OR IGNORE INTO meta VALUES('format', 'launchweave-hive-1');"
                   "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                   " parent INTEGER NOT NULL, name TEXT NOT NULL, lname TEXT NOT NULL,"
                   " UNIQUE(parent, lname));"
                   "CREATE TABLE IF NOT EXISTS vals(seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                   " key INTEGER NOT NULL, name TEXT NOT NULL, lname TEXT NOT NULL,"
                   " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, lname));") &&
        hive->MigrateNameFolding()) {
      // Hives made before they were private lose their group and other bits.
      for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path path = file;
        path += suffix;
        RestrictToOwner(path);
      }
      return hive;
    }
    // Read while the hive still owns the open connection; kept as why for the final error message.
    why = sqlite3_errmsg(db);
    int code = sqlite3_errcode(db) & 0xFF;
    // Another process holding the write lock past the busy timeout is no reason to give up
    // writing for the whole run.
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
      return fail("cannot prepare registry hive " + file.string() + ": " + why);
    }
  }

  // Not writable: read what is there. A WAL database in a folder we cannot write has no shared
  // memory file to use; "immutable" reads it without one (nobody can be writing to it then).
  struct stat st {};
  // A missing file gives up here with the read-write error, since a read-only open cannot create
  // it.
  if (stat(file.c_str(), &st) != 0) {
    return fail("cannot open registry hive " + file.string() + ": " + why);
  }
  std::string read_why;
  // A kNotAHive from either attempt is final; other failures move on to the next query, keeping
  // the latest reason in read_why.
  for (const char* query : {"mode=ro", "immutable=1"}) {
    sqlite3* reader = nullptr;
    outcome = OpenDatabase(FileUri(file, query), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &reader,
                           &read_why);
    if (outcome == OpenOutcome::kNotAHive) {
      return fail("file " + file.string() + " is not a launchweave registry hive");
    }
    if (outcome != OpenOutcome::kOpened) continue;
    std::unique_ptr<RegistryHive> hive(new RegistryHive(reader, true));
    Statement marker(reader, "SELECT value FROM meta WHERE name = 'folding'");
    // A read-only hive cannot run MigrateNameFolding, so without the marker its lookups of
    // non-ASCII names also compare lw_fold(name) to reach entries still stored in the old form.
    hive->unfolded_names_ = !(marker.Step() == SQLITE_ROW && marker.Text(0) == kFolding);
    return hive;
  }
  return fail("cannot open registry hive " + file.string() + ": " + why +
              "; read-only: " + read_why);
}

// One hive per process for the current HivePath, shared by callers. A changed path opens the new
// hive. A failed open clears opened and returns null, so the next call tries again, and error is
// written only when an open was attempted. Holders of an earlier shared_ptr keep their hive until
// they release it.
std::shared_ptr<RegistryHive> RegistryHive::Default(std::string* error) {
  static std::mutex mutex;
  static std::shared_ptr<RegistryHive> hive;
  static std::filesystem::path opened;
  std::lock_guard lock(mutex);
  auto path = HivePath();
  if (!hive || opened != path) {
    std::string why;
    hive = Open(path, &why);
    opened = hive ? path : std::filesystem::path();
    if (!hive && error) *error = why;
  }
  return hive;
}

// Fails if a transaction is already open on this connection, so batches do not nest. BEGIN
// IMMEDIATE holds the write lock for the whole batch, and each write inside becomes a savepoint
// through WriteTransaction.
bool RegistryHive::BeginBatch() {
  std::lock_guard lock(mutex_);
  if (sqlite3_get_autocommit(db_) == 0) return false;
  return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Fails if no transaction is open. A failed COMMIT is rolled back so the connection does not stay
// inside it, and every write of the batch is lost.
bool RegistryHive::CommitBatch() {
  std::lock_guard lock(mutex_);
  if (sqlite3_get_autocommit(db_) != 0) return false;
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

// The path as stored after the view's redirection, joined with single backslashes; empty input
// parts are dropped.
std::string RegistryHive::Redirect(RegRoot root, std::string_view path, RegView view) {
  std::string out;
  for (const auto& part : RedirectParts(root, SplitPath(path), view)) {
    if (!out.empty()) out += '\\';
    out += part;
  }
  return out;
}

// Walks down from the root: parent 0 holds the roots by name, then each part is looked up under
// the id found before. HKEY_CURRENT_USER with Software\App takes three lookups: (0,
// "hkey_current_user"), (id1, "software"), (id2, "app"). A missing part or one over 255 bytes
// gives nullopt. Callers hold mutex_.
std::optional<int64_t> RegistryHive::FindKey(RegRoot root, std::string_view path, RegView view) {
  auto parts = RedirectParts(root, SplitPath(path), view);
  if (!ValidPath(parts)) return std::nullopt;
  parts.insert(parts.begin(), RegRootName(root));
  int64_t id = 0;
  for (const auto& part : parts) {
    // The unfolded query is needed only for non-ASCII parts on an unmigrated read-only hive.
    Statement step(Prepared(unfolded_names_ && HasNonAscii(part) ? kFindKeyUnfolded : kFindKey));
    step.Bind(1, id).Bind(2, FoldName(part));
    if (step.Step() != SQLITE_ROW) return std::nullopt;
    id = step.Int(0);
  }
  return id;
}

// Like FindKey, but inserts each missing part with its spelling in name and its folded form in
// lname. Must run inside a WriteTransaction so a failure partway leaves no half-made path. A
// writable hive has always passed MigrateNameFolding in Open, so the plain folded lookup suffices.
std::optional<int64_t> RegistryHive::EnsureKey(RegRoot root, std::string_view path, RegView view) {
  auto parts = RedirectParts(root, SplitPath(path), view);
  if (!ValidPath(parts)) return std::nullopt;
  parts.insert(parts.begin(), RegRootName(root));
  int64_t id = 0;
  for (const auto& part : parts) {
    const std::string folded = FoldName(part);
    {
      Statement find(Prepared(kFindKey));
      find.Bind(1, id).Bind(2, folded);
      if (find.Step() == SQLITE_ROW) {
        id = find.Int(0);
        continue;
      }
    }
    Statement insert(Prepared(kInsertKey));
    insert.Bind(1, id).Bind(2, part).Bind(3, folded);
    if (insert.Step() != SQLITE_DONE) return std::nullopt;
    // The autoincrement id of the new key, which becomes the parent for the next part.
    id = sqlite3_last_insert_rowid(db_);
  }
  return id;
}

// kErrorInvalidParameter means a part was too long or an insert failed; kErrorRegistryIo means the
// transaction could not start or commit.
long RegistryHive::CreateKey(RegRoot root, std::string_view path, RegView view) {
  std::lock_guard lock(mutex_);
  if (read_only_) {
    if (FindKey(root, path, view)) return kErrorSuccess;  // opening an existing key writes nothing
    return RefuseWrite("creating a key", root, path);
  }
  WriteTransaction tx(db_);
  if (!tx.active()) return kErrorRegistryIo;
  if (!EnsureKey(root, path, view)) return kErrorInvalidParameter;
  return tx.Commit() ? kErrorSuccess : kErrorRegistryIo;
}

// The read transaction spans the whole path walk, so every part is read from one snapshot.
long RegistryHive::KeyExists(RegRoot root, std::string_view path, RegView view) {
  std::lock_guard lock(mutex_);
  ReadTransaction read(db_, Prepared(kBeginRead), Prepared(kEndRead));
  return FindKey(root, path, view) ? kErrorSuccess : kErrorFileNotFound;
}

// Upserts into an existing key; callers supply the transaction. An update that matched no row
// (sqlite3_changes is 0) means the value is new, so it is inserted. An existing value keeps its
// stored spelling: writing "PATH" over "Path" leaves the name "Path".
long RegistryHive::WriteValue(int64_t key, std::string_view name, uint32_t type,
                              const std::vector<uint8_t>& data) {
  if (name.size() > kMaxValueNameLength || data.size() > kMaxValueData) {
    return kErrorInvalidParameter;
  }
  const std::string folded = FoldName(name);
  {
    Statement update(Prepared(kUpdateValue));
    update.Bind(1, key).Bind(2, folded).Bind(3, static_cast<int64_t>(type)).Bind(4, data);
    if (update.Step() != SQLITE_DONE) return kErrorRegistryIo;
  }
  if (sqlite3_changes(db_) > 0) return kErrorSuccess;
  Statement insert(Prepared(kInsertValue));
  insert.Bind(1, key)
      .Bind(2, name)
      .Bind(3, folded)
      .Bind(4, static_cast<int64_t>(type))
      .Bind(5, data);
  return insert.Step() == SQLITE_DONE ? kErrorSuccess : kErrorRegistryIo;
}

// Creates missing keys along the path and writes the value in one transaction, so if the value is
// refused, for example as too large, the keys made for it are rolled back too.
long RegistryHive::SetValue(RegRoot root, std::string_view path, RegView view,
                            std::string_view name, uint32_t type,
                            const std::vector<uint8_t>& data) {
  std::lock_guard lock(mutex_);
  if (read_only_) return RefuseWrite("setting a value", root, path);
  WriteTransaction tx(db_);
  if (!tx.active()) return kErrorRegistryIo;
  auto key = EnsureKey(root, path, view);
  if (!key) return kErrorInvalidParameter;
  long rc = WriteValue(*key, name, type, data);
  if (rc != kErrorSuccess) return rc;
  return tx.Commit() ? kErrorSuccess : kErrorRegistryIo;
}

// Like SetValue but never creates keys. On a read-only hive a missing key is reported as not found
// before any refusal, as it would be on a writable one.
long RegistryHive::SetValueInExistingKey(RegRoot root, std::string_view path, RegView view,
                                         std::string_view name, uint32_t type,
                                         const std::vector<uint8_t>& data) {
  std::lock_guard lock(mutex_);
  if (read_only_) {
    if (!FindKey(root, path, view)) return kErrorFileNotFound;
    return RefuseWrite("setting a value", root, path);
  }
  WriteTransaction tx(db_);
  if (!tx.active()) return kErrorRegistryIo;
  auto key = FindKey(root, path, view);
  if (!key) return kErrorFileNotFound;
  long rc = WriteValue(*key, name, type, data);
  if (rc != kErrorSuccess) return rc;
  return tx.Commit() ? kErrorSuccess : kErrorRegistryIo;
}

// out may be null to test only whether the value exists. The name returned is the spelling stored
// at first write, not the one asked for.
long RegistryHive::QueryValue(RegRoot root, std::string_view path, RegView view,
                              std::string_view name, RegValue* out) {
  std::lock_guard lock(mutex_);
  ReadTransaction read(db_, Prepared(kBeginRead), Prepared(kEndRead));
  auto key = FindKey(root, path, view);
  if (!key) return kErrorFileNotFound;
  Statement query(
      Prepared(unfolded_names_ && HasNonAscii(name) ? kQueryValueUnfolded : kQueryValue));
  query.Bind(1, *key).Bind(2, FoldName(name));
  int rc = query.Step();
  if (rc == SQLITE_DONE) return kErrorFileNotFound;
  if (rc != SQLITE_ROW) return kErrorRegistryIo;
  if (out) {
    out->name = query.Text(0);
    out->type = static_cast<uint32_t>(query.Int(1));
    out->data = query.Blob(2);
  }
  return kErrorSuccess;
}

// out is cleared only once the key is found; on kErrorRegistryIo it keeps the rows read before the
// error.
long RegistryHive::EnumValues(RegRoot root, std::string_view path, RegView view,
                              std::vector<RegValue>* out) {
  std::lock_guard lock(mutex_);
  ReadTransaction read(db_, Prepared(kBeginRead), Prepared(kEndRead));
  auto key = FindKey(root, path, view);
  if (!key) return kErrorFileNotFound;
  Statement query(Prepared(kEnumValues));
  query.Bind(1, *key);
  out->clear();
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) {
    out->push_back(RegValue{query.Text(0), static_cast<uint32_t>(query.Int(1)), query.Blob(2)});
  }
  return rc == SQLITE_DONE ? kErrorSuccess : kErrorRegistryIo;
}

// Gives names as stored, ordered by their folded forms; out is cleared only once the key is found.
long RegistryHive::EnumSubkeys(RegRoot root, std::string_view path, RegView view,
                               std::vector<std::string>* out) {
  std::lock_guard lock(mutex_);
  ReadTransaction read(db_, Prepared(kBeginRead), Prepared(kEndRead));
  auto key = FindKey(root, path, view);
  if (!key) return kErrorFileNotFound;
  Statement query(Prepared(kEnumSubkeys));
  query.Bind(1, *key);
  out->clear();
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) out->push_back(query.Text(0));
  return rc == SQLITE_DONE ? kErrorSuccess : kErrorRegistryIo;
}

// Deletion is not recursive: a key that still has subkeys is refused with kErrorAccessDenied. Its
// values go first, then the key itself, in one transaction.
long RegistryHive::DeleteKey(RegRoot root, std::string_view path, RegView view) {
  std::lock_guard lock(mutex_);
  if (SplitPath(path).empty()) return kErrorAccessDenied;  // a root key cannot be deleted
  if (read_only_) {
    if (!FindKey(root, path, view)) return kErrorFileNotFound;
    return RefuseWrite("deleting a key", root, path);
  }
  WriteTransaction tx(db_);
  if (!tx.active()) return kErrorRegistryIo;
  auto key = FindKey(root, path, view);
  if (!key) return kErrorFileNotFound;
  {
    Statement children(Prepared(kHasSubkey));
    children.Bind(1, *key);
    if (children.Step() == SQLITE_ROW) return kErrorAccessDenied;
  }
  Statement drop_values(Prepared(kDropValues));
  drop_values.Bind(1, *key);
  Statement drop_key(Prepared(kDropKey));
  drop_key.Bind(1, *key);
  // If either delete fails, tx's destructor rolls back both.
  if (drop_values.Step() != SQLITE_DONE || drop_key.Step() != SQLITE_DONE) return kErrorRegistryIo;
  return tx.Commit() ? kErrorSuccess : kErrorRegistryIo;
}

// No row deleted (sqlite3_changes is 0) gives kErrorFileNotFound, and tx then rolls back its empty
// transaction.
long RegistryHive::DeleteValue(RegRoot root, std::string_view path, RegView view,
                               std::string_view name) {
  std::lock_guard lock(mutex_);
  if (read_only_) {
    if (QueryValue(root, path, view, name, nullptr) != kErrorSuccess) return kErrorFileNotFound;
    return RefuseWrite("deleting a value", root, path);
  }
  WriteTransaction tx(db_);
  if (!tx.active()) return kErrorRegistryIo;
  auto key = FindKey(root, path, view);
  if (!key) return kErrorFileNotFound;
  Statement drop(Prepared(kDropValue));
  drop.Bind(1, *key).Bind(2, FoldName(name));
  if (drop.Step() != SQLITE_DONE) return kErrorRegistryIo;
  if (sqlite3_changes(db_) == 0) return kErrorFileNotFound;
  return tx.Commit() ? kErrorSuccess : kErrorRegistryIo;
}

}  // namespace launchweave::platform
