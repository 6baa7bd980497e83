/*
 * Implements the helpers the package engine's suites share: file reads and writes, child processes
 * for lw-msiexec and other programs, libmsi edits of package copies, and the FakeMachine fixture.
 * SetUp makes a unique temporary root, exports it as LAUNCHWEAVE_ROOT and turns installer UI and
 * logging off. TearDown resets those settings, deletes the root and clears the variable, so no
 * test sees another's files or settings. Registry lookups all go through RegistryHive::Default(),
 * and Registered needs both the install record file and the Uninstall entry.
 */
#include "msi_test_support.h"

#include <libmsi.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "msi/install_record.h"
#include "msi/msi.h"
#include "platform/command_line.h"
#include "platform/command_mapping.h"
#include "platform/process.h"

namespace launchweave::msi::testing {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole stream at once; a missing or unreadable file gives an empty string rather than
  // an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& content) {
  // Parent folders are created first, so a path under folders that do not exist yet can still be
  // written.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

int RunProgram(const std::string& program, const std::vector<std::string>& argv) {
  auto pid = StartProcessArgv(program, argv);
  // -1 stands for a process that could not be started at all.
  if (!pid) return -1;
  return WaitProcess(*pid);
}

uint32_t RunMsiexec(const std::string& arguments) {
  // The Windows-style text is split with "lw-msiexec" in front as argv[0], and the process status
  // is passed through InstallerExitCode to give the installer code.
  return InstallerExitCode(RunProgram(LW_MSIEXEC, SplitCommandLine("lw-msiexec " + arguments)));
}

void EditPackage(const fs::path& package, const fs::path& out,
                 const std::vector<std::string>& sql) {
  fs::create_directories(out.parent_path());
  // Only the copy is edited and the fixture stays untouched; overwrite_existing lets a test reuse
  // the same out path.
  fs::copy_file(package, out, fs::copy_options::overwrite_existing);
  GError* error = nullptr;
  // A transacted database keeps the statements' changes out of the file until the commit below.
  LibmsiDatabase* db = libmsi_database_new(out.c_str(), LIBMSI_DB_FLAGS_TRANSACT, nullptr, &error);
  // A failing ASSERT in a void helper returns only from this helper, and the calling test then
  // continues.
  ASSERT_NE(db, nullptr) << out;
  for (const auto& statement : sql) {
    LibmsiQuery* query = libmsi_query_new(db, statement.c_str(), &error);
    // error can still be null when the call fails, so the message is guarded.
    ASSERT_NE(query, nullptr) << statement << ": " << (error ? error->message : "");
    ASSERT_TRUE(libmsi_query_execute(query, nullptr, &error))
        << statement << ": " << (error ? error->message : "");
    // Each query is closed and released before the next statement runs.
    libmsi_query_close(query, nullptr);
    g_object_unref(query);
  }
  ASSERT_TRUE(libmsi_database_commit(db, &error)) << (error ? error->message : "");
  g_object_unref(db);
}

// Unlike EditPackage, this changes the given package in place.
void AddStorage(const fs::path& package, const std::string& name, const fs::path& file) {
  GError* error = nullptr;
  LibmsiDatabase* db =
      libmsi_database_new(package.c_str(), LIBMSI_DB_FLAGS_TRANSACT, nullptr, &error);
  ASSERT_NE(db, nullptr) << package;
  LibmsiQuery* query =
      libmsi_query_new(db, "INSERT INTO `_Storages` (`Name`, `Data`) VALUES (?, ?)", &error);
  ASSERT_NE(query, nullptr);
  // Record fields are 1-based: field 1 binds the first ?, the stream name, and field 2 the second
  // ?, the file's bytes.
  LibmsiRecord* record = libmsi_record_new(2);
  libmsi_record_set_string(record, 1, name.c_str());
  ASSERT_TRUE(libmsi_record_load_stream(record, 2, file.c_str()));
  ASSERT_TRUE(libmsi_query_execute(query, record, &error)) << (error ? error->message : "");
  // Without this commit the transacted insert never reaches the package file.
  ASSERT_TRUE(libmsi_database_commit(db, &error)) << (error ? error->message : "");
  g_object_unref(record);
  g_object_unref(query);
  g_object_unref(db);
}

std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> entries;
  std::error_code ec;
  // The error_code overload means a missing root ends the loop at once, so the result is an empty
  // list rather than an exception.
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    entries.push_back(e.path().lexically_relative(root).string());
  }
  // Directory order is unspecified, so sorting makes comparisons against expected vectors
  // repeatable.
  std::sort(entries.begin(), entries.end());
  return entries;
}

void FakeMachine::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "lw-msi-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern then holds the folder it
  // created.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  // The third argument, 1, replaces any value an earlier test left.
  setenv("LAUNCHWEAVE_ROOT", root_.c_str(), 1);
  fs::create_directories(Work());
  // UI and logging start off, so settings from a previous test, such as the verbose log that
  // Install enables, do not carry over.
  MsiSetInternalUI(kUiNone);
  MsiSetExternalUI(nullptr, 0, nullptr);
  MsiEnableLog(0, "", 0);
}

void FakeMachine::TearDown() {
  MsiSetExternalUI(nullptr, 0, nullptr);
  MsiEnableLog(0, "", 0);
  std::error_code ec;
  // The error_code keeps a failed cleanup from throwing out of TearDown.
  fs::remove_all(root_, ec);
  unsetenv("LAUNCHWEAVE_ROOT");
}

std::shared_ptr<RegistryHive> FakeMachine::Hive() { return RegistryHive::Default(); }

std::optional<RegValue> FakeMachine::Value(RegRoot root, RegView view, const std::string& key,
                                           const std::string& name) {
  RegValue value;
  // Any status other than success, including a missing key or value, gives nullopt.
  if (Hive()->QueryValue(root, key, view, name, &value) != kErrorSuccess) return std::nullopt;
  return value;
}

std::optional<std::string> FakeMachine::Text(RegRoot root, RegView view, const std::string& key,
                                             const std::string& name) {
  auto value = Value(root, view, key, name);
  if (!value) return std::nullopt;
  return RegDataAsString(value->data);
}

bool FakeMachine::KeyExists(RegRoot root, RegView view, const std::string& key) {
  return Hive()->KeyExists(root, key, view) == kErrorSuccess;
}

std::vector<std::string> FakeMachine::InstallerLeftovers() {
  std::vector<std::string> leftovers;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_ / "Installer", ec)) {
    std::string name = entry.path().filename().string();
    // A name of at least 38 characters that starts with '{' counts as a product entry. For
    // example, "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E7A00}" has 1 + 8 + 1 + 4 + 1 + 4 + 1 + 4 + 1 + 12
    // + 1 = 38 characters.
    bool product = name.size() >= 38 && name[0] == '{';
    if (name != "install.lock" && !product) leftovers.push_back(name);
  }
  return leftovers;
}

bool FakeMachine::Registered(const std::string& product_code) {
  std::error_code ec;
  // Both must hold: a record left without its Uninstall entry, or the reverse, gives false.
  return fs::exists(RecordPath(product_code), ec) &&
         Text(RegRoot::kLocalMachine, RegView::k64, kUninstall + product_code, "DisplayName")
             .has_value();
}

}  // namespace launchweave::msi::testing
