#include "platform/registry_hive.h"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <system_error>

#include "platform/little_endian.h"
#include "platform/state_root.h"
#include "platform/text.h"

namespace launchweave::platform {
namespace {

constexpr const char* kFormat = "launchweave-hive-1";
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxValueData = 16 * 1024 * 1024;

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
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
    if (stmt_)
      sqlite3_bind_blob(stmt_, index, blob.empty() ? "" : static_cast<const void*>(blob.data()),
                        static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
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
};

// Runs a write as one IMMEDIATE transaction, so concurrent processes never see half of it. In
// an open batch the write is a savepoint of the batch's transaction instead.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* db) : db_(db), nested_(sqlite3_get_autocommit(db) == 0) {
    active_ = sqlite3_exec(db_, nested_ ? "SAVEPOINT lw_write" : "BEGIN IMMEDIATE", nullptr,
                           nullptr, nullptr) == SQLITE_OK;
  }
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
    active_ = false;
    return sqlite3_exec(db_, nested_ ? "RELEASE lw_write" : "COMMIT", nullptr, nullptr, nullptr) ==
           SQLITE_OK;
  }

 private:
  sqlite3* db_;
  bool nested_;
  bool active_;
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

std::optional<uint32_t> RegTypeFromName(std::string_view name) {
  for (uint32_t type :
       {kRegNone, kRegSz, kRegExpandSz, kRegBinary, kRegDword, kRegMultiSz, kRegQword}) {
    if (EqualsIgnoreCase(name, RegTypeName(type))) return type;
  }
  return std::nullopt;
}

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

std::vector<uint8_t> RegDwordData(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> RegQwordData(uint64_t value) {
  std::vector<uint8_t> data(8);
  for (int i = 0; i < 8; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  return data;
}

std::string RegDataAsString(const std::vector<uint8_t>& data) {
  std::u16string wide = ReadUtf16Le(data.data(), data.size());
  if (const size_t end = wide.find(u'\0'); end != std::u16string::npos) wide.resize(end);
  return Utf16ToUtf8(wide);
}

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

RegistryHive::RegistryHive(sqlite3* db) : db_(db) {}

RegistryHive::~RegistryHive() { sqlite3_close_v2(db_); }

bool RegistryHive::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::unique_ptr<RegistryHive> RegistryHive::Open(const std::filesystem::path& file,
                                                 std::string* error) {
  auto fail = [&](const std::string& why, sqlite3* db) -> std::unique_ptr<RegistryHive> {
    if (error) *error = why;
    if (db) sqlite3_close_v2(db);
    return nullptr;
  };
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    return fail("cannot open registry hive " + file.string() + ": " +
                    (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)),
                db);
  }
  sqlite3_busy_timeout(db, 10000);
  std::unique_ptr<RegistryHive> hive(new RegistryHive(db));
  // Check the format before anything writes, so that a foreign or corrupt file stays as it is.
  {
    Statement probe(db, "SELECT count(*) FROM sqlite_master");
    if (!probe.ok() || probe.Step() != SQLITE_ROW) {
      std::string why =
          "registry hive " + file.string() + " is not readable: " + sqlite3_errmsg(db);
      hive.reset();
      if (error) *error = why;
      return nullptr;
    }
    bool empty = probe.Int(0) == 0;
    if (!empty) {
      Statement format(db, "SELECT value FROM meta WHERE name = 'format'");
      if (!format.ok() || format.Step() != SQLITE_ROW || format.Text(0) != kFormat) {
        hive.reset();
        if (error) *error = "file " + file.string() + " is not a launchweave registry hive";
        return nullptr;
      }
    }
  }
  if (!hive->Exec("PRAGMA journal_mode=WAL") ||
      !hive->Exec("CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT);"
                  "INSERT OR IGNORE INTO meta VALUES('format', 'launchweave-hive-1');"
                  "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                  " parent INTEGER NOT NULL, name TEXT NOT NULL, lname TEXT NOT NULL,"
                  " UNIQUE(parent, lname));"
                  "CREATE TABLE IF NOT EXISTS vals(seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                  " key INTEGER NOT NULL, name TEXT NOT NULL, lname TEXT NOT NULL,"
                  " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, lname));")) {
    std::string why = "cannot prepare registry hive " + file.string() + ": " + sqlite3_errmsg(db);
    hive.reset();
    if (error) *error = why;
    return nullptr;
  }
  return hive;
}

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

bool RegistryHive::BeginBatch() {
  std::lock_guard lock(mutex_);
  if (sqlite3_get_autocommit(db_) == 0) return false;
  return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool RegistryHive::CommitBatch() {
  std::lock_guard lock(mutex_);
  if (sqlite3_get_autocommit(db_) != 0) return false;
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

std::string RegistryHive::Redirect(RegRoot root, std::string_view path, RegView view) {
  std::string out;
  for (const auto& part : RedirectParts(root, SplitPath(path), view)) {
    if (!out.empty()) out += '\\';
    out += part;
  }
  return out;
}

std::optional<int64_t> RegistryHive::FindKey(RegRoot root, std::string_view path, RegView view) {
  auto parts = RedirectParts(root, SplitPath(path), view);
  if (!ValidPath(parts)) return std::nullopt;
  parts.insert(parts.begin(), RegRootName(root));
  int64_t id = 0;
  for (const auto& part : parts) {
    Statement step(db_, "SELECT id FROM keys WHERE parent = ?1 AND lname = ?2");
    step.Bind(1, id).Bind(2, AsciiLower(part));
    if (step.Step() != SQLITE_ROW) return std::nullopt;
    id = step.Int(0);
  }
  return id;
}

std::optional<int64_t> RegistryHive::EnsureKey(RegRoot root, std::string_view path, RegView view) {
  auto parts = RedirectParts(root, SplitPath(path), view);
  if (!ValidPath(parts)) return std::nullopt;
  parts.insert(parts.begin(), RegRootName(root));
  int64_t id = 0;
  for (const auto& part : parts) {
    Statement find(db_, "SELECT id FROM keys WHERE parent = ?1 AND lname = ?2");
    find.Bind(1, id).Bind(2, AsciiLower(part));
    if (find.Step() == SQLITE_ROW) {
      id = find.Int(0);
      continue;
    }
    Statement insert(db_, "INSERT INTO keys(parent, name, lname) VALUES(?1, ?2, ?3)");
    insert.Bind(1, id).Bind(2, part).Bind(3, AsciiLower(part));
    if (insert.Step() != SQLITE_DONE) return std::nullopt;
    id = sqlite3_last_insert_rowid(db_);
  }
  return id;
}

long RegistryHive::CreateKey(RegRoot root, std::string_view path, RegView view) {
  std::lock_guard lock(mutex_);
  WriteTransaction tx(db_);
  if (!tx.active()) return kErrorRegistryIo;
  if (!EnsureKey(root, path, view)) return kErrorInvalidParameter;
  return tx.Commit() ? kErrorSuccess : kErrorRegistryIo;
}

long RegistryHive::KeyExists(RegRoot root, std::string_view path, RegView view) {
  std::lock_guard lock(mutex_);
  return FindKey(root, path, view) ? kErrorSuccess : kErrorFileNotFound;
}

long RegistryHive::WriteValue(int64_t key, std::string_view name, uint32_t type,
                              const std::vector<uint8_t>& data) {
  if (name.size() > kMaxValueNameLength || data.size() > kMaxValueData) {
    return kErrorInvalidParameter;
  }
  Statement update(db_, "UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND lname = ?2");
  update.Bind(1, key).Bind(2, AsciiLower(name)).Bind(3, static_cast<int64_t>(type)).Bind(4, data);
  if (update.Step() != SQLITE_DONE) return kErrorRegistryIo;
  if (sqlite3_changes(db_) > 0) return kErrorSuccess;
  Statement insert(db_,
                   "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
  insert.Bind(1, key)
      .Bind(2, name)
      .Bind(3, AsciiLower(name))
      .Bind(4, static_cast<int64_t>(type))
      .Bind(5, data);
  return insert.Step() == SQLITE_DONE ? kErrorSuccess : kErrorRegistryIo;
}

long RegistryHive::SetValue(RegRoot root, std::string_view path, RegView view,
                            std::string_view name, uint32_t type,
                            const std::vector<uint8_t>& data) {
  std::lock_guard lock(mutex_);
  WriteTransaction tx(db_);
  if (!tx.active()) return kErrorRegistryIo;
  auto key = EnsureKey(root, path, view);
  if (!key) return kErrorInvalidParameter;
  long rc = WriteValue(*key, name, type, data);
  if (rc != kErrorSuccess) return rc;
  return tx.Commit() ? kErrorSuccess : kErrorRegistryIo;
}

long RegistryHive::SetValueInExistingKey(RegRoot root, std::string_view path, RegView view,
                                         std::string_view name, uint32_t type,
                                         const std::vector<uint8_t>& data) {
  std::lock_guard lock(mutex_);
  WriteTransaction tx(db_);
  if (!tx.active()) return kErrorRegistryIo;
  auto key = FindKey(root, path, view);
  if (!key) return kErrorFileNotFound;
  long rc = WriteValue(*key, name, type, data);
  if (rc != kErrorSuccess) return rc;
  return tx.Commit() ? kErrorSuccess : kErrorRegistryIo;
}

long RegistryHive::QueryValue(RegRoot root, std::string_view path, RegView view,
                              std::string_view name, RegValue* out) {
  std::lock_guard lock(mutex_);
  auto key = FindKey(root, path, view);
  if (!key) return kErrorFileNotFound;
  Statement query(db_, "SELECT name, type, data FROM vals WHERE key = ?1 AND lname = ?2");
  query.Bind(1, *key).Bind(2, AsciiLower(name));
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

long RegistryHive::EnumValues(RegRoot root, std::string_view path, RegView view,
                              std::vector<RegValue>* out) {
  std::lock_guard lock(mutex_);
  auto key = FindKey(root, path, view);
  if (!key) return kErrorFileNotFound;
  Statement query(db_, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq");
  query.Bind(1, *key);
  out->clear();
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) {
    out->push_back(RegValue{query.Text(0), static_cast<uint32_t>(query.Int(1)), query.Blob(2)});
  }
  return rc == SQLITE_DONE ? kErrorSuccess : kErrorRegistryIo;
}

long RegistryHive::EnumSubkeys(RegRoot root, std::string_view path, RegView view,
                               std::vector<std::string>* out) {
  std::lock_guard lock(mutex_);
  auto key = FindKey(root, path, view);
  if (!key) return kErrorFileNotFound;
  Statement query(db_, "SELECT name FROM keys WHERE parent = ?1 ORDER BY lname");
  query.Bind(1, *key);
  out->clear();
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) out->push_back(query.Text(0));
  return rc == SQLITE_DONE ? kErrorSuccess : kErrorRegistryIo;
}

long RegistryHive::DeleteKey(RegRoot root, std::string_view path, RegView view) {
  std::lock_guard lock(mutex_);
  if (SplitPath(path).empty()) return kErrorAccessDenied;  // a root key cannot be deleted
  WriteTransaction tx(db_);
  if (!tx.active()) return kErrorRegistryIo;
  auto key = FindKey(root, path, view);
  if (!key) return kErrorFileNotFound;
  Statement children(db_, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  children.Bind(1, *key);
  if (children.Step() == SQLITE_ROW) return kErrorAccessDenied;
  Statement drop_values(db_, "DELETE FROM vals WHERE key = ?1");
  drop_values.Bind(1, *key);
  Statement drop_key(db_, "DELETE FROM keys WHERE id = ?1");
  drop_key.Bind(1, *key);
  if (drop_values.Step() != SQLITE_DONE || drop_key.Step() != SQLITE_DONE) return kErrorRegistryIo;
  return tx.Commit() ? kErrorSuccess : kErrorRegistryIo;
}

long RegistryHive::DeleteValue(RegRoot root, std::string_view path, RegView view,
                               std::string_view name) {
  std::lock_guard lock(mutex_);
  WriteTransaction tx(db_);
  if (!tx.active()) return kErrorRegistryIo;
  auto key = FindKey(root, path, view);
  if (!key) return kErrorFileNotFound;
  Statement drop(db_, "DELETE FROM vals WHERE key = ?1 AND lname = ?2");
  drop.Bind(1, *key).Bind(2, AsciiLower(name));
  if (drop.Step() != SQLITE_DONE) return kErrorRegistryIo;
  if (sqlite3_changes(db_) == 0) return kErrorFileNotFound;
  return tx.Commit() ? kErrorSuccess : kErrorRegistryIo;
}

}  // namespace launchweave::platform
