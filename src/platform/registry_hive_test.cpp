/*
 * Exercises RegistryHive against real SQLite files in a fresh temporary folder: each HiveTest
 * opens registry.db there in SetUp and deletes the folder in TearDown. The tests cover name
 * folding and case preservation, 32-bit view redirection, typed value encodings, batches seen
 * across two connections, refusal of foreign files, concurrent writers in forked processes,
 * refolding of older names, read-only hives opened by an account without write access, and the
 * file modes of hive files. Several tests reset hive_ first, so that no connection of this process
 * is open while they inspect, rewrite or share the file.
 */
#include "platform/registry_hive.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace launchweave::platform {
namespace {

// Gives each test its own hive file, so that no test sees keys left by another.
class HiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of this writable array and creates the folder with mode 0700;
    // the returned pointer is the array itself, so it is copied into dir_ before the array goes
    // out of scope.
    char pattern[] = "/tmp/lwhiveXXXXXX";
    dir_ = mkdtemp(pattern);
    std::string error;
    hive_ = RegistryHive::Open(dir_ + "/registry.db", &error);
    // An assertion in SetUp stops the test before its body when the hive cannot be opened, and
    // prints the reason.
    ASSERT_TRUE(hive_) << error;
  }
  void TearDown() override {
    // The connection is closed before its folder is removed, so SQLite holds no file in it.
    hive_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string Get(RegRoot root, const char* path, RegView view, const char* name) {
    RegValue value;
    if (hive_->QueryValue(root, path, view, name, &value) != kErrorSuccess) return "<none>";
    return RegDataAsString(value.data);
  }

  std::string dir_;
  std::unique_ptr<RegistryHive> hive_;
};

constexpr auto kLm = RegRoot::kLocalMachine;
constexpr auto kCu = RegRoot::kCurrentUser;

TEST_F(HiveTest, KeysAreCaseInsensitiveAndCasePreserving) {
  ASSERT_EQ(hive_->SetValue(kCu, "Software\\Aldmere\\Test", RegView::k64, "Name", kRegSz,
                            RegStringData("v")),
            kErrorSuccess);
  // Path and value name differ in case from the stored spellings, yet the lookup finds them.
  EXPECT_EQ(Get(kCu, "SOFTWARE\\aldmere\\TEST", RegView::k64, "name"), "v");
  std::vector<std::string> subkeys;
  ASSERT_EQ(hive_->EnumSubkeys(kCu, "software", RegView::k64, &subkeys), kErrorSuccess);
  // The subkey comes back under the spelling it was created with, not the spelling used to ask.
  EXPECT_EQ(subkeys, std::vector<std::string>{"Aldmere"});
}

TEST_F(HiveTest, ThirtyTwoBitViewRedirectsSoftwareAndClassesRoot) {
  struct Case {
    RegRoot root;
    const char* path;
    const char* redirected;
  };
  // Only HKLM paths under SOFTWARE gain WOW6432Node after their first component, and HKCR gains it
  // at its top; a path already under WOW6432Node, other HKLM keys and HKCU keys pass unchanged.
  // The 64-bit view never changes a path.
  const Case cases[] = {
      {kLm, "SOFTWARE\\Vendor", "SOFTWARE\\WOW6432Node\\Vendor"},
      {kLm, "Software\\WOW6432Node\\Vendor", "Software\\WOW6432Node\\Vendor"},
      {kLm, "SYSTEM\\Setup", "SYSTEM\\Setup"},
      {RegRoot::kClassesRoot, "CLSID", "WOW6432Node\\CLSID"},
      {kCu, "Software\\Vendor", "Software\\Vendor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegistryHive::Redirect(c.root, c.path, RegView::k32), c.redirected) << c.path;
    EXPECT_EQ(RegistryHive::Redirect(c.root, c.path, RegView::k64), c.path);
  }
  // A write through the 32-bit view lands under WOW6432Node, so the same path in the 64-bit view
  // holds no such value.
  hive_->SetValue(kLm, "SOFTWARE\\Vendor", RegView::k32, "v", kRegSz, RegStringData("32"));
  EXPECT_EQ(Get(kLm, "SOFTWARE\\Vendor", RegView::k64, "v"), "<none>");
  EXPECT_EQ(Get(kLm, "SOFTWARE\\WOW6432Node\\Vendor", RegView::k64, "v"), "32");
}

TEST_F(HiveTest, DeleteRefusesKeysWithSubkeys) {
  // CreateKey makes the intermediate key A as well as A\B.
  hive_->CreateKey(kCu, "A\\B", RegView::k64);
  // A still has B under it, so the delete is refused with access denied.
  EXPECT_EQ(hive_->DeleteKey(kCu, "A", RegView::k64), kErrorAccessDenied);
  EXPECT_EQ(hive_->DeleteKey(kCu, "A\\B", RegView::k64), kErrorSuccess);
  EXPECT_EQ(hive_->DeleteKey(kCu, "A", RegView::k64), kErrorSuccess);
  EXPECT_EQ(hive_->KeyExists(kCu, "A", RegView::k64), kErrorFileNotFound);
  EXPECT_EQ(hive_->DeleteKey(kCu, "", RegView::k64), kErrorAccessDenied);  // the root stays
}

TEST_F(HiveTest, TypedValuesKeepTypeAndBytes) {
  // The all-ones DWORD checks that every bit of the four bytes survives the round trip.
  hive_->SetValue(kCu, "T", RegView::k64, "d", kRegDword, RegDwordData(0xFFFFFFFF));
  hive_->SetValue(kCu, "T", RegView::k64, "m", kRegMultiSz, RegMultiStringData({"one", "two"}));
  hive_->SetValue(kCu, "T", RegView::k64, "e", kRegSz, RegStringData(""));
  RegValue value;
  ASSERT_EQ(hive_->QueryValue(kCu, "T", RegView::k64, "d", &value), kErrorSuccess);
  EXPECT_EQ(value.type, kRegDword);
  EXPECT_EQ(value.data, RegDwordData(0xFFFFFFFF));
  ASSERT_EQ(hive_->QueryValue(kCu, "T", RegView::k64, "m", &value), kErrorSuccess);
  EXPECT_EQ(RegDataAsMultiString(value.data), (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(hive_->QueryValue(kCu, "T", RegView::k64, "e", &value), kErrorSuccess);
  EXPECT_EQ(value.data, (std::vector<uint8_t>{0, 0}));  // one NUL
  std::vector<RegValue> values;
  ASSERT_EQ(hive_->EnumValues(kCu, "T", RegView::k64, &values), kErrorSuccess);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "d");  // creation order
  // 300 characters exceed the hive's limit on key names, so the write is refused with
  // kErrorInvalidParameter.
  EXPECT_EQ(hive_->SetValue(kCu, std::string(300, 'k'), RegView::k64, "x", kRegSz, {}),
            kErrorInvalidParameter);
}

TEST_F(HiveTest, BatchIsSeenWholeByOtherConnectionsAndAFailedWriteLeavesTheRest) {
  // A second connection to the same file plays the part of another process.
  auto other = RegistryHive::Open(dir_ + "/registry.db", nullptr);
  ASSERT_TRUE(other);
  ASSERT_TRUE(hive_->BeginBatch());
  EXPECT_FALSE(hive_->BeginBatch());  // one at a time
  ASSERT_EQ(hive_->SetValue(kLm, "SOFTWARE\\Q", RegView::k64, "A", kRegSz, RegStringData("1")),
            kErrorSuccess);
  // A write that fails inside the batch takes back only itself.
  EXPECT_EQ(hive_->SetValueInExistingKey(kLm, "SOFTWARE\\Missing", RegView::k64, "X", kRegSz,
                                         RegStringData("x")),
            kErrorFileNotFound);
  ASSERT_EQ(hive_->SetValue(kLm, "SOFTWARE\\Q", RegView::k64, "B", kRegSz, RegStringData("2")),
            kErrorSuccess);
  RegValue value;
  // Until the commit the other connection cannot read the batch's value.
  EXPECT_NE(other->QueryValue(kLm, "SOFTWARE\\Q", RegView::k64, "A", &value), kErrorSuccess);
  EXPECT_EQ(Get(kLm, "SOFTWARE\\Q", RegView::k64, "A"), "1");  // this connection sees its own
  // After the commit both successful writes are visible together; a second CommitBatch, with no
  // batch open, is false.
  ASSERT_TRUE(hive_->CommitBatch());
  EXPECT_FALSE(hive_->CommitBatch());
  EXPECT_EQ(other->QueryValue(kLm, "SOFTWARE\\Q", RegView::k64, "B", &value), kErrorSuccess);
  EXPECT_EQ(RegDataAsString(value.data), "2");
  // The failed write inside the batch left no key behind, even after the commit.
  EXPECT_EQ(other->KeyExists(kLm, "SOFTWARE\\Missing", RegView::k64), kErrorFileNotFound);
}

TEST_F(HiveTest, ForeignFileIsRefusedAndLeftAlone) {
  std::string path = dir_ + "/corrupt.db";
  // Plain text at the path, not an SQLite file.
  std::ofstream(path) << "this is not a database at all, but it is long enough to look like one";
  auto before = std::filesystem::file_size(path);
  std::string error;
  EXPECT_FALSE(RegistryHive::Open(path, &error));
  EXPECT_FALSE(error.empty());
  // The size is unchanged, so Open did not turn the file into a new hive.
  EXPECT_EQ(std::filesystem::file_size(path), before);
}

TEST_F(HiveTest, ConcurrentProcessesLoseNoWrite) {
  // This process's connection closes first, so only the forked children write while they run.
  hive_.reset();
  constexpr int kProcesses = 4;
  constexpr int kWrites = 50;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens its own connection after the fork and writes 50 distinct value names into
      // the same key.
      auto hive = RegistryHive::Open(dir_ + "/registry.db", nullptr);
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
        if (!hive || hive->SetValue(kCu, "Shared\\Key", RegView::k64, name, kRegDword,
                                    RegDwordData(static_cast<uint32_t>(i))) != kErrorSuccess) {
          ++failures;
        }
      }
      // _exit skips the test framework state and destructors copied from the parent; the status
      // says whether any write failed, and a failed Open counts as a failure of every write.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (int p = 0; p < kProcesses; ++p) {
    int status = 0;
    // wait reaps whichever child ends first; four calls collect all four.
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  hive_ = RegistryHive::Open(dir_ + "/registry.db", nullptr);
  std::vector<RegValue> values;
  ASSERT_EQ(hive_->EnumValues(kCu, "Shared\\Key", RegView::k64, &values), kErrorSuccess);
  // 4 × 50 gives 200 distinct names; any fewer would mean a write was lost between processes.
  EXPECT_EQ(values.size(), static_cast<size_t>(kProcesses * kWrites));
}

TEST_F(HiveTest, NamesCompareByUnicodeSimpleUpperCaseLikeWindows) {
  struct Case {
    const char* stored;
    const char* asked;
    bool same;
  };
  // The expected result in same holds for every comparison below: the key lookup, the value lookup
  // and FoldName alike.
  const Case cases[] = {
      {"Ünï", "ünï", true},
      {"Привет", "пРИВЕТ", true},
      {"σίσυφος", "ΣΊΣΥΦΟΣ", true},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ", true},                    // final and medial sigma share an upper case
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},  // U+10400 and U+10428 (Deseret)
      {"ſ", "S", true},                                // long s upper-cases to S
      {"ı", "i", true},                                // dotless i upper-cases to I
      {"Straße", "STRASSE", false},                    // no multi-character mappings
      {"\xE2\x84\xAA", "k", false},                    // Kelvin sign: upper case is itself
      {"İ", "i", false},                               // dotted capital I has no upper pair
      {"Quillmap", "QUILLMAP", true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + c.asked);
    // Each case in a key of its own, so that no earlier case answers for it.
    const std::string parent = "Software\\Case" + std::to_string(index++) + "\\";
    // The stored spelling is used both as the last key component and as the value name.
    std::string key = parent + c.stored;
    ASSERT_EQ(hive_->SetValue(kCu, key, RegView::k64, c.stored, kRegSz, RegStringData("v")),
              kErrorSuccess);
    std::string asked_key = parent + c.asked;
    // The asked spelling is tried as a key path, then as a value name, then directly through
    // FoldName.
    EXPECT_EQ(hive_->KeyExists(kCu, asked_key, RegView::k64) == kErrorSuccess, c.same);
    EXPECT_EQ(Get(kCu, key.c_str(), RegView::k64, c.asked) == "v", c.same);
    EXPECT_EQ(RegistryHive::FoldName(c.stored) == RegistryHive::FoldName(c.asked), c.same);
    RegValue value;
    ASSERT_EQ(hive_->QueryValue(kCu, key, RegView::k64, c.stored, &value), kErrorSuccess);
    EXPECT_EQ(value.name, c.stored);  // case-preserving
  }
  std::vector<std::string> subkeys;
  ASSERT_EQ(hive_->CreateKey(kCu, "Software\\Case0\\ÜNÏ", RegView::k64), kErrorSuccess);
  ASSERT_EQ(hive_->EnumSubkeys(kCu, "software\\case0", RegView::k64, &subkeys), kErrorSuccess);
  EXPECT_EQ(subkeys, std::vector<std::string>{"Ünï"});  // one key, under its first name
  // Bytes that are not UTF-8 pass through unchanged.
  EXPECT_EQ(RegistryHive::FoldName("A\xFF\xC3"), "a\xFF\xC3");
}

TEST_F(HiveTest, AHiveWithAsciiLoweredNamesIsFoldedWhenOpened) {
  ASSERT_EQ(
      hive_->SetValue(kCu, "Software\\Ünï", RegView::k64, "Välue", kRegSz, RegStringData("v")),
      kErrorSuccess);
  // The hive is closed so that the raw connection below rewrites the tables while no other
  // connection of this process is open.
  hive_.reset();
  // Put the names back in the form older hives kept: only ASCII letters lowered.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/registry.db").c_str(), &db), SQLITE_OK);
  // SQLite's built-in lower() lowers only ASCII letters, giving the older form of lname in both
  // tables; the folding row is removed from meta as well.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE keys SET lname = lower(name);"
                         "UPDATE vals SET lname = lower(name);"
                         "DELETE FROM meta WHERE name = 'folding';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  hive_ = RegistryHive::Open(dir_ + "/registry.db", nullptr);
  ASSERT_TRUE(hive_);
  // Key and value are both asked with their non-ASCII letters in another case, which only matching
  // by full Unicode case folding finds.
  EXPECT_EQ(Get(kCu, "SOFTWARE\\üNÏ", RegView::k64, "VÄLUE"), "v");
}

// Runs body as an account that cannot write dir (nobody, when the tests run as root), and
// returns what body returned.
std::string AsAccountThatCannotWrite(const std::string& dir,
                                     const std::function<std::string()>& body) {
  // A non-root account is kept out by the folder mode alone; the mode goes back to 0700 afterwards
  // so TearDown can remove the folder.
  if (geteuid() != 0) {
    chmod(dir.c_str(), 0555);
    std::string out = body();
    chmod(dir.c_str(), 0700);
    return out;
  }
  // Readable, not writable, by nobody.
  chmod(dir.c_str(), 0755);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    chmod(entry.path().c_str(), 0644);
  }
  // The child runs body in its own process, so the text it returns crosses back through this pipe.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "<pipe failed>";
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    // setgid comes before setuid, because after setuid the process may no longer change its group.
    std::string out =
        (setgid(65534) == 0 && setuid(65534) == 0) ? body() : "<cannot drop to nobody>";
    ssize_t ignored = write(pipe_fds[1], out.data(), out.size());
    (void)ignored;
    _exit(0);
  }
  // The parent closes its copy of the write end, or read would never reach end of file when the
  // child exits.
  close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  // The child's status is not examined; the result is whatever text arrived.
  waitpid(child, &status, 0);
  return out;
}

TEST_F(HiveTest, ReadOnlyStateRootReadsEveryValueAndRefusesAndReportsWrites) {
  ASSERT_EQ(hive_->SetValue(kLm, "SOFTWARE\\Vendor\\Runtime", RegView::k32, "Installed", kRegDword,
                            RegDwordData(1)),
            kErrorSuccess);
  ASSERT_EQ(
      hive_->SetValue(kCu, "Software\\Ünï", RegView::k64, "Name", kRegSz, RegStringData("kept")),
      kErrorSuccess);
  hive_.reset();  // a clean close leaves no -wal or -shm file to read through
  ASSERT_FALSE(std::filesystem::exists(dir_ + "/registry.db-shm"));
  const std::string db = dir_ + "/registry.db";
  // For root, body runs in a forked child, so refused and everything else it builds exist only
  // there and come back as text.
  std::string seen = AsAccountThatCannotWrite(dir_, [&db] {
    std::vector<std::string> refused;
    // The reporter is set inside body so that it collects lines in the process that attempts the
    // writes.
    RegistryHive::SetRefusedWriteReporter(
        [&refused](const std::string& line) { refused.push_back(line); });
    std::string error;
    auto hive = RegistryHive::Open(db, &error);
    if (!hive) return "open failed: " + error;
    RegValue dword;
    RegValue text;
    // Each result is appended as its Win32 code, 0 for success and 5 for access denied.
    std::string out = "read_only=" + std::to_string(hive->read_only());
    out += " dword=" + std::to_string(hive->QueryValue(kLm, "SOFTWARE\\Vendor\\Runtime",
                                                       RegView::k32, "installed", &dword));
    // Asking for the non-ASCII key in another case checks that case-insensitive lookup also works
    // when the hive is read-only.
    long text_rc = hive->QueryValue(kCu, "SOFTWARE\\üNÏ", RegView::k64, "name", &text);
    out += " text=" + std::to_string(text_rc) + ":" + RegDataAsString(text.data);
    out += " set=" + std::to_string(hive->SetValue(kCu, "Software\\New", RegView::k64, "x", kRegSz,
                                                   RegStringData("x")));
    out += " delete=" + std::to_string(hive->DeleteKey(kCu, "Software\\Ünï", RegView::k64));
    // CreateKey of an existing key only opens it, so the read-only hive answers 0 and reports
    // nothing; reported=2 counts the SetValue and DeleteKey refusals.
    out += " open_existing=" + std::to_string(hive->CreateKey(kCu, "Software\\Ünï", RegView::k64));
    out += " reported=" + std::to_string(refused.size());
    if (!refused.empty()) out += " first=[" + refused.front() + "]";
    RegistryHive::SetRefusedWriteReporter(nullptr);
    return out;
  });
  // The expected first line shows the report format: a fixed prefix, the operation refused, then
  // the full key under its root's name.
  EXPECT_EQ(seen,
            "read_only=1 dword=0 text=0:kept set=5 delete=5 open_existing=0 reported=2 "
            "first=[registry hive is read-only; setting a value refused: "
            "HKEY_CURRENT_USER\\Software\\New]");
  // Nothing was changed by the reader.
  hive_ = RegistryHive::Open(db, nullptr);
  ASSERT_TRUE(hive_);
  EXPECT_FALSE(hive_->read_only());
  EXPECT_EQ(hive_->KeyExists(kCu, "Software\\New", RegView::k64), kErrorFileNotFound);
}

TEST(HiveFiles, AreTheAccountsOwnWhateverTheUmask) {
  // umask 0 would leave files open to everyone, 022 is the usual one and 0277 removes even the
  // owner's write and search bits; in every case the folders must be 0700 and the files 0600.
  for (mode_t umask_value : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(umask_value);
    char pattern[] = "/tmp/lwhivemodeXXXXXX";
    std::string base = mkdtemp(pattern);
    mode_t previous = umask(umask_value);
    {
      // Neither root nor root/state exists yet, so Open has to create both folders.
      auto hive = RegistryHive::Open(base + "/root/state/registry.db", nullptr);
      ASSERT_TRUE(hive);
      // A write makes the -wal and -shm files; keep the hive open so that they stay.
      ASSERT_EQ(hive->SetValue(kCu, "Software\\A", RegView::k64, "v", kRegSz, RegStringData("1")),
                kErrorSuccess);
      // umask is process-wide, so it is restored as soon as the files exist, before the checks
      // run.
      umask(previous);
      auto mode = [](const std::string& path) {
        struct stat st {};
        // A missing path gives 01, a mode no check expects, so it fails the comparison instead of
        // matching.
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 01;
      };
      EXPECT_EQ(mode(base + "/root"), 0700u);
      EXPECT_EQ(mode(base + "/root/state"), 0700u);
      for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
        EXPECT_EQ(mode(base + "/root/state/" + file), 0600u) << file;
      }
    }
    umask(previous);
    std::filesystem::remove_all(base);
  }
}

TEST(HiveFiles, AnOlderHiveReadableByOthersIsMadePrivate) {
  char pattern[] = "/tmp/lwhivemodeXXXXXX";
  std::string base = mkdtemp(pattern);
  { ASSERT_TRUE(RegistryHive::Open(base + "/registry.db", nullptr)); }
  // Loosening the file to 0644 makes it look like a hive kept before files were private; the next
  // Open must take the group and other bits away.
  chmod((base + "/registry.db").c_str(), 0644);
  auto hive = RegistryHive::Open(base + "/registry.db", nullptr);
  ASSERT_TRUE(hive);
  struct stat st {};
  ASSERT_EQ(stat((base + "/registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  hive.reset();
  std::filesystem::remove_all(base);
}

TEST(HiveDefault, UnwritableStateRootGivesNoHive) {
  // No folder can be created under /proc, so Default can open no hive there and answers nullptr;
  // the variable is cleared afterwards so later code sees the usual root.
  setenv("LAUNCHWEAVE_ROOT", "/proc/launchweave-no-such-root", 1);
  EXPECT_EQ(RegistryHive::Default(), nullptr);
  unsetenv("LAUNCHWEAVE_ROOT");
}

}  // namespace
}  // namespace launchweave::platform
