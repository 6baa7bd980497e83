// The registry stand-in: one SQLite database under the state root, shared by every process that
// uses it (WAL, busy timeout, one transaction per write). Keys are case-insensitive and
// case-preserving; values are typed byte strings, with string data in UTF-16LE as on Windows.
// The 32-bit view redirects HKLM\SOFTWARE and HKCR to their WOW6432Node subtrees.
//
// Names compare as the Windows registry compares them: equal when their simple upper-case
// mappings are equal, for all of Unicode, not only ASCII.
//
// A hive that cannot be written (a read-only state root or volume, a file of another account)
// is opened read-only: its values read as they are, and every write is refused with
// kErrorAccessDenied and reported (SetRefusedWriteReporter, and once on stderr).
//
// The hive and its folder are private to the account: files 0600, created folders 0700.
//
// Thread safety: every method may be called from any thread; calls are serialised.
// Results are Win32 error codes (0 on success).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace launchweave::platform {

// Win32 error codes the registry calls answer with.
inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorInvalidHandle = 6;
inline constexpr long kErrorInvalidParameter = 87;
inline constexpr long kErrorMoreData = 234;
inline constexpr long kErrorNoMoreItems = 259;
inline constexpr long kErrorRegistryIo = 1016;

enum class RegRoot { kLocalMachine, kCurrentUser, kClassesRoot, kUsers, kCurrentConfig, kDynData };
enum class RegView { k64, k32 };

// Value types, numbered as on Windows.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

const char* RegRootName(RegRoot root);   // "HKEY_LOCAL_MACHINE", ...
const char* RegTypeName(uint32_t type);  // "REG_SZ", ...; "REG_NONE" for unknown
std::optional<uint32_t> RegTypeFromName(std::string_view name);

struct RegValue {
  std::string name;
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

// Encodings of typed data.
std::vector<uint8_t> RegStringData(std::string_view utf8);  // UTF-16LE with terminating NUL
std::vector<uint8_t> RegMultiStringData(const std::vector<std::string>& strings);
std::vector<uint8_t> RegDwordData(uint32_t value);
std::vector<uint8_t> RegQwordData(uint64_t value);
// Text up to the first NUL (or the end) of UTF-16LE data.
std::string RegDataAsString(const std::vector<uint8_t>& data);
std::vector<std::string> RegDataAsMultiString(const std::vector<uint8_t>& data);

class RegistryHive {
 public:
  ~RegistryHive();
  RegistryHive(const RegistryHive&) = delete;
  RegistryHive& operator=(const RegistryHive&) = delete;

  // Opens (creating when missing) the hive in the given file; read-only when it cannot be
  // written. A file that is not a hive is left untouched and gives nullptr with the reason in
  // *error.
  static std::unique_ptr<RegistryHive> Open(const std::filesystem::path& file, std::string* error);

  // The hive of the current state root, opened on first use and reopened when the state root
  // changes. nullptr when it cannot be opened (every registry routine then fails).
  static std::shared_ptr<RegistryHive> Default(std::string* error = nullptr);

  long CreateKey(RegRoot root, std::string_view path, RegView view);
  long KeyExists(RegRoot root, std::string_view path, RegView view);
  long SetValue(RegRoot root, std::string_view path, RegView view, std::string_view name,
                uint32_t type, const std::vector<uint8_t>& data);
  // Sets a value only in an existing key.
  long SetValueInExistingKey(RegRoot root, std::string_view path, RegView view,
                             std::string_view name, uint32_t type,
                             const std::vector<uint8_t>& data);
  long QueryValue(RegRoot root, std::string_view path, RegView view, std::string_view name,
                  RegValue* out);
  // Values in creation order, as RegEnumValue reports them.
  long EnumValues(RegRoot root, std::string_view path, RegView view, std::vector<RegValue>* out);
  // Subkey names in name order.
  long EnumSubkeys(RegRoot root, std::string_view path, RegView view,
                   std::vector<std::string>* out);
  // Deletes one key; a key with subkeys is refused (kErrorAccessDenied), as RegDeleteKeyEx does.
  long DeleteKey(RegRoot root, std::string_view path, RegView view);
  long DeleteValue(RegRoot root, std::string_view path, RegView view, std::string_view name);

  // Writes made through this object between BeginBatch and CommitBatch are one transaction:
  // other connections see all of them or none, and they reach the disk with one flush. While a
  // batch is open other connections wait to write, so batches are short; use a hive object of
  // your own (Open), as every write through this one joins the batch. BeginBatch is false when a
  // batch is open or the write lock cannot be had (each write is then its own transaction);
  // CommitBatch is false when the batch's writes could not be committed (they are lost).
  bool BeginBatch();
  bool CommitBatch();

  // The key path after view redirection, for messages and tools.
  static std::string Redirect(RegRoot root, std::string_view path, RegView view);

  // True when the hive could only be opened for reading.
  bool read_only() const { return read_only_; }

  // Receives one line for every write refused by a read-only hive (the installer logs them).
  // Process-wide; any thread may call it.
  static void SetRefusedWriteReporter(std::function<void(const std::string&)> reporter);

  // The form in which names are compared and kept for lookups: each character's simple
  // upper-case mapping, with ASCII results in lower case (so ASCII names keep the form they
  // always had). Bytes that are not UTF-8 pass through.
  static std::string FoldName(std::string_view name);

 private:
  RegistryHive(sqlite3* db, bool read_only);
  // The connection's prepared statement for sql (a constant), prepared on first use.
  sqlite3_stmt* Prepared(const char* sql);
  long RefuseWrite(const char* what, RegRoot root, std::string_view path);
  bool MigrateNameFolding();
  std::optional<int64_t> FindKey(RegRoot root, std::string_view path, RegView view);
  std::optional<int64_t> EnsureKey(RegRoot root, std::string_view path, RegView view);
  long WriteValue(int64_t key, std::string_view name, uint32_t type,
                  const std::vector<uint8_t>& data);
  bool Exec(const char* sql);

  std::recursive_mutex mutex_;
  sqlite3* db_;
  bool read_only_;
  // A read-only hive written before names were folded for all of Unicode: non-ASCII names are
  // matched by folding the stored name.
  bool unfolded_names_ = false;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace launchweave::platform
