// The Windows Installer stand-in end to end: wixl-built packages installed into a fake machine
// (a fresh LAUNCHWEAVE_ROOT), through the msi.dll-shaped calls and through lw-msiexec.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/command_mapping.h"
#include "platform/msi/install_record.h"
#include "platform/msi/msi.h"
#include "platform/process.h"
#include "platform/registry_hive.h"
#include "support/other_account.h"

namespace launchweave::platform::msi {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// kFixtures holds the built packages plus tool.dat, and kSources holds the files the packages were
// built from. Each installed file can therefore be compared byte for byte with the file it came
// from.
const fs::path kFixtures = LW_MSI_FIXTURES;
const fs::path kSources = LW_FIXTURE_FILES;
// kV2Code is the product code of product_v2.msi. NewerVersionReplacesTheOlderOne expects it to
// take the place of kProductCode's entry.
constexpr const char* kProductCode = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1A00}";
constexpr const char* kV2Code = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1B00}";
// It ends in a backslash, so appending a product code gives that product's full uninstall entry
// key.
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// This is the key where product.msi writes MainDir, Build and Languages. The tests read it in both
// the 64-bit and the 32-bit view.
constexpr const char* kInstallerKey = "SOFTWARE\\Brelloc\\Quillmap\\24\\Installer";

// The file is read whole in binary. A missing file gives an empty string instead of an error, so a
// check on a deleted file fails on its content rather than throwing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Missing parent folders are created first, so a file can be placed deep in a tree that does not
// exist yet. The stream is a temporary, flushed and closed by the end of the statement.
void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// One message as the handler received it. The tests compare type whole against kMessageActionStart
// and kMessageProgress.
struct Message {
  uint32_t type;
  std::string text;
};

// Records every message; answer decides the handler's return value.
struct Recorder {
  // Messages arrive in the order the engine sent them; the progress test relies on that order.
  std::vector<Message> messages;
  std::function<int(const Message&)> answer;

  // It is static so that it matches the handler signature MsiSetExternalUI takes. context must be
  // the Recorder given at registration. A null text is stored as empty. With no answer the result
  // is 0, which lets the engine go on; tests return kIdCancel to stop it.
  static int Handle(void* context, uint32_t type, const char* text) {
    auto* self = static_cast<Recorder*>(context);
    self->messages.push_back({type, text != nullptr ? text : ""});
    return self->answer ? self->answer(self->messages.back()) : 0;
  }
};

class MsiEngineTest : public ::testing::Test {
 protected:
  // Each test gets its own empty machine: mkdtemp replaces XXXXXX with a unique name, and
  // LAUNCHWEAVE_ROOT points the engine there. The UI, handler and log are set by free calls rather
  // than per install, so they are reset here in case an earlier test left them set.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lw-msi-XXXXXX").string();
    // mkdtemp writes the chosen name into the buffer in place, so pattern then holds the real
    // folder path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    setenv("LAUNCHWEAVE_ROOT", root_.c_str(), 1);
    MsiSetInternalUI(kUiNone);
    MsiSetExternalUI(nullptr, 0, nullptr);
    MsiEnableLog(0, "", 0);
  }
  // The handler is cleared because the test's Recorder is already destroyed by now, and a later
  // engine call must not reach it. The error_code overload of remove_all keeps a failed cleanup
  // from throwing.
  void TearDown() override {
    MsiSetExternalUI(nullptr, 0, nullptr);
    MsiEnableLog(0, "", 0);
    std::error_code ec;
    fs::remove_all(root_, ec);
    unsetenv("LAUNCHWEAVE_ROOT");
  }

  // This is product.msi's default install folder on the fake machine. The repair test overrides it
  // with INSTALLDIR.
  fs::path InstallDir() const { return root_ / "Program Files" / "Brelloc" / "Quillmap"; }
  fs::path Log() const { return root_ / "install.log"; }

  std::shared_ptr<RegistryHive> Hive() { return RegistryHive::Default(); }

  // It returns nullopt whenever QueryValue does not return kErrorSuccess. A missing key and a
  // missing value therefore look the same through this helper.
  std::optional<RegValue> Value(RegRoot root, RegView view, const std::string& key,
                                const std::string& name) {
    RegValue value;
    if (Hive()->QueryValue(root, key, view, name, &value) != kErrorSuccess) return std::nullopt;
    return value;
  }
  std::optional<std::string> Text(RegRoot root, RegView view, const std::string& key,
                                  const std::string& name) {
    auto value = Value(root, view, key, name);
    if (!value) return std::nullopt;
    // The data is decoded as a string whatever type is stored; tests that care about the type use
    // Value instead.
    return RegDataAsString(value->data);
  }
  bool KeyExists(RegRoot root, RegView view, const std::string& key) {
    return Hive()->KeyExists(root, key, view) == kErrorSuccess;
  }

  // Runs lw-msiexec with a Windows-style argument text; the Windows Installer code it ended with.
  uint32_t RunMsiexec(const std::string& arguments) {
    // SplitCommandLine applies Windows quoting rules, so quoted paths with spaces stay one
    // argument. The prefix becomes argv[0].
    auto args = SplitCommandLine("lw-msiexec " + arguments);
    auto pid = StartProcessArgv(LW_MSIEXEC, args);
    // 0xFFFFFFFF stands for a process that could not be started; no test expects it, so a failed
    // start shows up as a mismatch.
    if (!pid) return 0xFFFFFFFF;
    // InstallerExitCode turns the wait status into the Windows Installer code the program ended
    // with.
    return InstallerExitCode(WaitProcess(*pid));
  }

  // Everything a failed install could leave behind: program files, values, entries, records.
  void ExpectNothingInstalled(const std::string& product_code = kProductCode) {
    // Every check uses error_code overloads or the hive, so a machine whose Installer folder was
    // never created counts as empty.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(root_ / "Program Files" / "Brelloc", ec));
    EXPECT_FALSE(KeyExists(RegRoot::kLocalMachine, RegView::k64, "SOFTWARE\\Brelloc"));
    EXPECT_FALSE(KeyExists(RegRoot::kLocalMachine, RegView::k32, "SOFTWARE\\Brelloc"));
    EXPECT_FALSE(KeyExists(RegRoot::kCurrentUser, RegView::k64, "Software\\Brelloc"));
    EXPECT_FALSE(KeyExists(RegRoot::kLocalMachine, RegView::k64, kUninstall + product_code));
    std::vector<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(root_ / "Installer", ec)) {
      // install.lock is the one file allowed to stay behind; anything else in Installer (records,
      // cached packages, work folders) counts as a leftover.
      if (entry.path().filename() != "install.lock") leftovers.push_back(entry.path().string());
    }
    EXPECT_THAT(leftovers, ::testing::IsEmpty());
  }

  // Every file and folder under the program files folder.
  std::vector<std::string> ProgramFilesTree() {
    // The error_code form lets a missing Program Files folder yield an empty list instead of
    // throwing.
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "Program Files", ec)) {
      entries.push_back(e.path().lexically_relative(root_ / "Program Files").string());
    }
    // The entries are sorted so comparisons with fixed lists do not depend on directory iteration
    // order.
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  fs::path root_;
};

TEST_F(MsiEngineTest, InstallsFilesRegistryAndEntryThenMsiexecRemovesThemAll) {
  // An empty command line installs with the package's defaults.
  ASSERT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kSuccess);

  EXPECT_EQ(ReadFile(InstallDir() / "readme.txt"), ReadFile(kSources / "readme.txt"));
  EXPECT_EQ(ReadFile(InstallDir() / "bin" / "tool.dat"), ReadFile(kFixtures / "tool.dat"));
  EXPECT_EQ(ReadFile(InstallDir() / "docs" / "en" / "guide.txt"),
            ReadFile(kSources / "docs" / "en" / "guide.txt"));
  // Scripts and programs come out executable; other files do not.
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  // Only the permission bits are compared; the lambda masks away the file type bits.
  EXPECT_EQ(mode(InstallDir() / "bin" / "quillmap.sh"), static_cast<fs::perms>(0755));
  EXPECT_EQ(mode(InstallDir() / "readme.txt"), static_cast<fs::perms>(0644));

  // A 64-bit component writes the native view; a 32-bit one is redirected to WOW6432Node.
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, kInstallerKey, "MainDir"),
            InstallDir().string() + "/");
  EXPECT_FALSE(Value(RegRoot::kLocalMachine, RegView::k32, kInstallerKey, "MainDir"));
  auto build = Value(RegRoot::kLocalMachine, RegView::k64, kInstallerKey, "Build");
  ASSERT_TRUE(build);
  EXPECT_EQ(build->type, kRegDword);
  // Build is stored as a DWORD, so its raw data must equal RegDwordData of the number.
  EXPECT_EQ(build->data, RegDwordData(162));
  auto languages = Value(RegRoot::kLocalMachine, RegView::k64, kInstallerKey, "Languages");
  ASSERT_TRUE(languages);
  EXPECT_EQ(languages->type, kRegMultiSz);
  // A multi-string keeps its parts in order: "en" first, then "de".
  EXPECT_EQ(RegDataAsMultiString(languages->data), (std::vector<std::string>{"en", "de"}));
  // This value comes from a 32-bit component, so it is read through the 32-bit view. The next
  // check finds the same key under WOW6432Node in the 64-bit view.
  EXPECT_EQ(
      Text(RegRoot::kLocalMachine, RegView::k32, "SOFTWARE\\Brelloc\\Quillmap\\Tools", "Tool"),
      (InstallDir() / "bin" / "tool.dat").string());
  EXPECT_TRUE(KeyExists(RegRoot::kLocalMachine, RegView::k64,
                        "SOFTWARE\\WOW6432Node\\Brelloc\\Quillmap\\Tools"));
  auto cache = Value(RegRoot::kCurrentUser, RegView::k64, "Software\\Brelloc\\Quillmap", "Cache");
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->type, kRegSz);
  // The text is stored as written, with %TEMP% unexpanded and the type left as kRegSz.
  EXPECT_EQ(RegDataAsString(cache->data), "%TEMP%\\quillmap");
  // A text that starts with '#' is stored escaped ("##") and must not turn into a number.
  auto marker = Value(RegRoot::kCurrentUser, RegView::k64, "Software\\Brelloc\\Quillmap", "Marker");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->type, kRegSz);
  EXPECT_EQ(RegDataAsString(marker->data), "#1 choice");

  // This is the uninstall entry key: kUninstall followed by the braced product code.
  std::string entry = kUninstall + std::string(kProductCode);
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, entry, "DisplayName"), "Quillmap Test");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, entry, "DisplayVersion"), "24.1.0");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, entry, "Publisher"), "Brelloc");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, entry, "InstallLocation"),
            InstallDir().string());
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, entry, "UninstallString"),
            "MsiExec.exe /X" + std::string(kProductCode));
  auto windows_installer = Value(RegRoot::kLocalMachine, RegView::k64, entry, "WindowsInstaller");
  ASSERT_TRUE(windows_installer);
  EXPECT_EQ(windows_installer->data, RegDwordData(1));

  // The entry's own uninstall command, as the process layer runs it.
  auto uninstall = Text(RegRoot::kLocalMachine, RegView::k64, entry, "UninstallString");
  ASSERT_TRUE(uninstall);
  // MapCommandLine turns the stored MsiExec.exe command into lw-msiexec plus its arguments; the
  // quiet flags are appended as a caller would add them.
  MappedCommand command = MapCommandLine(*uninstall + " /qn /norestart");
  ASSERT_EQ(command.program, "lw-msiexec");
  auto pid = StartProcessArgv(LW_MSIEXEC, command.argv);
  ASSERT_TRUE(pid);
  EXPECT_EQ(InstallerExitCode(WaitProcess(*pid)), kSuccess);
  // Running the entry's own command must remove everything the install made.
  ExpectNothingInstalled();
  // Braces and case of the code do not matter.
  EXPECT_EQ(RunMsiexec("/uninstall 6c1f3a52-7d0b-4e36-9a44-2b8f0d6e1a00 /qn"), kUnknownProduct);
}

TEST_F(MsiEngineTest, MsiexecRepairRestoresDeletedAndChangedFiles) {
  fs::path other = root_ / "Custom Place";
  // INSTALLDIR is quoted because the custom folder name contains a space.
  ASSERT_EQ(RunMsiexec("/i \"" + (kFixtures / "product.msi").string() + "\" /qn INSTALLDIR=\"" +
                       other.string() + "\""),
            kSuccess);
  ASSERT_TRUE(fs::exists(other / "bin" / "tool.dat"));
  fs::remove(other / "bin" / "tool.dat");
  WriteFile(other / "readme.txt", "damaged");
  // Deleting a registry value checks that repair restores values as well as files.
  Hive()->DeleteValue(RegRoot::kLocalMachine, kInstallerKey, RegView::k64, "Build");

  // The whole command line as one argument is split as Windows would.
  auto pid = StartProcessArgv(
      LW_MSIEXEC, {"lw-msiexec", std::string("/f ") + kProductCode + " /qn /norestart /l*v \"" +
                                     Log().string() + "\""});
  // The lw-msiexec process got a single argument holding the whole text; it must split it itself.
  ASSERT_TRUE(pid);
  EXPECT_EQ(InstallerExitCode(WaitProcess(*pid)), kSuccess);
  EXPECT_EQ(ReadFile(other / "bin" / "tool.dat"), ReadFile(kFixtures / "tool.dat"));
  EXPECT_EQ(ReadFile(other / "readme.txt"), ReadFile(kSources / "readme.txt"));
  EXPECT_TRUE(Value(RegRoot::kLocalMachine, RegView::k64, kInstallerKey, "Build"));
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, kInstallerKey, "MainDir"),
            other.string() + "/");
  // The /l*v switch on that command line wrote the log checked here.
  EXPECT_THAT(ReadFile(Log()), HasSubstr("Repairing " + std::string(kProductCode)));
  // Repairs do not make the record grow.
  std::string record = ReadFile(RecordPath(kProductCode));
  // A second repair on the now intact install must leave the record byte for byte unchanged.
  EXPECT_EQ(RunMsiexec(std::string("/f ") + kProductCode + " /qn"), kSuccess);
  EXPECT_EQ(ReadFile(RecordPath(kProductCode)), record);

  // An all-zero product code matches nothing installed.
  EXPECT_EQ(RunMsiexec(std::string("/f {00000000-0000-0000-0000-000000000000} /qn")),
            kUnknownProduct);
  // A command line with options but no action is rejected, and so is an unknown switch.
  EXPECT_EQ(RunMsiexec("/qn"), kInvalidCommandLine);
  EXPECT_EQ(RunMsiexec("/i a.msi /bogus"), kInvalidCommandLine);
  EXPECT_EQ(RunMsiexec(std::string("/x ") + kProductCode + " /qn"), kSuccess);
  // Removal deletes the custom folder too, so the install location is taken from the record rather
  // than the default.
  EXPECT_FALSE(fs::exists(other));
}

// Parses "1: a 2: b 3: c 4: d" into the fields.
std::vector<long long> ProgressFields(const std::string& text) {
  // Each match is a "number: value" pair; values may be negative.
  static const std::regex pair(R"((\d+): (-?\d+))");
  // There are five slots and slot 0 is unused, so field n lands at index n. Absent fields stay 0
  // and field numbers of 5 or more are dropped. For example, "1: 2 2: 4096" gives {0, 2, 4096, 0,
  // 0}.
  std::vector<long long> fields(5, 0);
  for (std::sregex_iterator it(text.begin(), text.end(), pair), end; it != end; ++it) {
    size_t n = std::stoul((*it)[1]);
    if (n < fields.size()) fields[n] = std::stoll((*it)[2]);
  }
  return fields;
}

TEST_F(MsiEngineTest, ProgressFollowsWindowsInstallerFormatsAndTotalsAddUpToBytes) {
  Recorder recorder;
  // Only progress and action-start messages pass this filter; the check at 605 relies on that.
  MsiSetExternalUI(&Recorder::Handle, kLogModeProgress | kLogModeActionStart, &recorder);
  ASSERT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kSuccess);

  // This is the byte total of the installed files, against which the progress total and the summed
  // reports are checked.
  long long file_bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(InstallDir())) {
    if (entry.is_regular_file()) file_bytes += static_cast<long long>(entry.file_size());
  }
  static const std::regex reset(R"(1: 0 2: \d+ 3: 0 4: 0)");
  static const std::regex info(R"(1: 1 2: \d+ 3: 0)");
  static const std::regex report(R"(1: 2 2: \d+)");
  static const std::regex action(R"(Action \d\d:\d\d:\d\d: \w+\. .+)");
  // The install operation's rule: the second reset gives the total, reports after it add up.
  int resets = 0;
  // copying is set at each action start, so it is true only between the InstallFiles start and the
  // next action.
  long long total = 0, current = 0;
  bool copying = false;
  for (const auto& m : recorder.messages) {
    if (m.type == kMessageActionStart) {
      EXPECT_TRUE(std::regex_match(m.text, action)) << m.text;
      copying = m.text.find(": InstallFiles.") != std::string::npos;
      continue;
    }
    ASSERT_EQ(m.type, kMessageProgress) << m.text;  // the filter holds back the rest
    auto f = ProgressFields(m.text);
    // Field 1 gives the kind of progress message: 0 is a reset, 1 is an info message, and anything
    // else is a report.
    if (f[1] == 0) {
      EXPECT_TRUE(std::regex_match(m.text, reset)) << m.text;
      // Only the second reset's field 2 is taken as the total; the first one comes before the file
      // work starts.
      if (++resets == 2) total = f[2];
    } else if (f[1] == 1) {
      EXPECT_TRUE(std::regex_match(m.text, info)) << m.text;
    } else {
      EXPECT_TRUE(std::regex_match(m.text, report)) << m.text;
      // Reports before the second reset are not counted, and every counted report must fall inside
      // InstallFiles.
      if (resets > 1) {
        EXPECT_TRUE(copying);
        current += f[2];
      }
    }
  }
  // Exactly two resets means the engine sent no third one that would restart the count.
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(total, file_bytes);
  EXPECT_EQ(current, file_bytes);
  // The large file arrives in several reports.
  EXPECT_GT(std::count_if(recorder.messages.begin(), recorder.messages.end(),
                          [](const Message& m) { return m.text.rfind("1: 2 ", 0) == 0; }),
            3);
}

TEST_F(MsiEngineTest, FilterZeroSendsNothingAndLogHonoursModeAndAppend) {
  Recorder recorder;
  // A filter of 0 registers the handler but selects no message, so the recorder must stay empty
  // while the log still fills.
  MsiSetExternalUI(&Recorder::Handle, 0, &recorder);
  // Logging in append mode lets the second install's output follow the first one's in the same
  // file.
  MsiEnableLog(0x1FDF, Log().string(), kLogAttributesAppend);
  ASSERT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kSuccess);
  // A second install of the same package is refused with kProductVersion, and the refusal's reason
  // reaches the log.
  EXPECT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kProductVersion);
  EXPECT_TRUE(recorder.messages.empty());
  std::string log = ReadFile(Log());
  EXPECT_THAT(log, HasSubstr("Action "));
  EXPECT_THAT(log, HasSubstr("another version of this product is already installed"));
  size_t first = log.find("=== Logging started");
  // A second "Logging started" header after the first one proves the file was appended to rather
  // than replaced.
  EXPECT_NE(log.find("=== Logging started", first + 1), std::string::npos);

  // Without append a new install starts the file afresh; without the verbose bit no detail.
  MsiEnableLog(kLogModeError, Log().string(), 0);
  // This call opens the log without the append attribute and with only the error mode, so the file
  // is started afresh.
  EXPECT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kProductVersion);
  log = ReadFile(Log());
  // find equal to rfind means exactly one header is left; the append from before was discarded.
  EXPECT_EQ(log.find("=== Logging started"), log.rfind("=== Logging started"));
  EXPECT_THAT(log, HasSubstr("Error: another version"));
  // Verbose "MSI (s)" lines are absent because the mode holds only errors.
  EXPECT_EQ(log.find("MSI (s)"), std::string::npos);
}

TEST_F(MsiEngineTest, SameProductGives1638UnlessMaintenanceWhichRepairs) {
  ASSERT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kSuccess);
  fs::remove(InstallDir() / "readme.txt");
  // A plain reinstall is refused and repairs nothing, so the deleted readme stays missing.
  EXPECT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kProductVersion);
  EXPECT_FALSE(fs::exists(InstallDir() / "readme.txt"));
  // A maintenance property on the command line turns the same call into a repair that restores the
  // readme; two such forms are tried.
  for (const char* maintenance : {"_IsMaintenance=Repair", "REINSTALL=ALL REINSTALLMODE=vomus"}) {
    fs::remove(InstallDir() / "readme.txt");
    EXPECT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), maintenance), kSuccess)
        << maintenance;
    EXPECT_EQ(ReadFile(InstallDir() / "readme.txt"), ReadFile(kSources / "readme.txt"));
  }
  EXPECT_EQ(MsiConfigureProduct(kProductCode, kInstallLevelDefault, kInstallStateAbsent), kSuccess);
  ExpectNothingInstalled();
}

TEST_F(MsiEngineTest, InstallOrRemovalDuringAnotherInstallGives1618) {
  Recorder recorder;
  uint32_t nested_install = 0, nested_remove = 0;
  // The answer runs inside the handler while the outer install holds the lock, so both nested
  // calls must be turned away. The zero check stops the calls from repeating once a code has come
  // back.
  recorder.answer = [&](const Message& m) {
    if (m.type == kMessageProgress && nested_install == 0) {
      nested_install = MsiInstallProduct((kFixtures / "restart.msi").string(), "");
      nested_remove = MsiConfigureProduct(kProductCode, kInstallLevelDefault, kInstallStateAbsent);
    }
    return 0;
  };
  MsiSetExternalUI(&Recorder::Handle, kLogModeProgress, &recorder);
  EXPECT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kSuccess);
  EXPECT_EQ(nested_install, kInstallAlreadyRunning);
  EXPECT_EQ(nested_remove, kInstallAlreadyRunning);
  // The refused nested install of restart.msi left no folder of its own behind.
  EXPECT_FALSE(fs::exists(root_ / "Program Files" / "Quillmap Runtime"));
  EXPECT_TRUE(fs::exists(InstallDir() / "readme.txt"));

  // Another process sees the lock the same way.
  bool busy = false;
  std::string error;
  // Holding the lock from the test process shows lw-msiexec, in a separate process, finding it
  // taken.
  auto lock = InstallLock::TryAcquire(&busy, &error);
  ASSERT_TRUE(lock) << error;
  EXPECT_EQ(RunMsiexec("/i " + (kFixtures / "restart.msi").string() + " /qn"),
            kInstallAlreadyRunning);
  EXPECT_EQ(RunMsiexec(std::string("/x ") + kProductCode + " /qn"), kInstallAlreadyRunning);
  // Dropping the lock frees it, and the same removal then succeeds.
  lock.reset();
  EXPECT_EQ(RunMsiexec(std::string("/x ") + kProductCode + " /qn"), kSuccess);
}

// Another local account must not be able to stop root's installs: when the engine makes the
// state root, it and everything in it are private, so nobody else can open (and hold) the lock.
TEST_F(MsiEngineTest, AnotherAccountCannotHoldTheInstallLock) {
  // The test needs root because it acts as another account.
  if (!launchweave::testing::OtherAccount::Dropped())
    GTEST_SKIP() << "needs root to act as another account";
  // root_ becomes readable by others, so only the modes the engine gives to what it creates decide
  // whether the other account can reach the lock.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);  // others may look; the engine makes what is inside
  const fs::path machine = root_ / "machine";
  // The engine root points at a folder that does not exist yet, so the engine creates it with its
  // own modes.
  setenv("LAUNCHWEAVE_ROOT", machine.c_str(), 1);
  ASSERT_EQ(RunMsiexec("/i " + (kFixtures / "product.msi").string() + " /qn"), kSuccess);

  struct Case {
    fs::path path;
    unsigned mode;
  };
  // The machine folder, Installer, the lock, the record and the cached package are each expected
  // to be private to their owner.
  for (const Case& c :
       {Case{machine, 0700}, Case{machine / "Installer", 0700},
        Case{machine / "Installer" / "install.lock", 0600}, Case{RecordPath(kProductCode), 0600},
        Case{CachedPackagePath(kProductCode), 0600}}) {
    // lstat checks the path itself without following a symbolic link; the 07777 mask keeps the
    // permission bits together with the setuid, setgid and sticky bits.
    struct stat st {};
    ASSERT_EQ(lstat(c.path.c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
  }

  const std::string lock = (machine / "Installer" / "install.lock").string();
  launchweave::testing::OtherAccount other([&lock](launchweave::testing::OtherAccount& self) {
    // The other account tries to open the lock and take a shared lock on it without blocking, then
    // reports Ready and waits in Held.
    const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    const bool held = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0;
    self.Ready();
    self.Held();
    return held ? 1 : 0;
  });
  ASSERT_TRUE(other.WaitReady());
  // The removal has to succeed while the other account is still waiting after its attempt.
  EXPECT_EQ(RunMsiexec(std::string("/x ") + kProductCode + " /qn"), kSuccess);
  other.Release();
  // An exit status of 0 means the other account could neither open nor lock the file.
  EXPECT_EQ(other.Wait(), 0) << "the other account could take the install lock";
}

TEST_F(MsiEngineTest, CancelFromTheHandlerRollsEverythingBack) {
  struct Case {
    const char* name;
    std::function<bool(const Message&)> cancel_at;
  };
  const Case cases[] = {
      {"first message", [](const Message&) { return true; }},
      {"mid extraction",
       [n = 0](const Message& m) mutable {
         // Only progress reports are counted, and the third one cancels.
         return m.text.rfind("1: 2 ", 0) == 0 && m.type == kMessageProgress && ++n == 3;
       }},
      {"mid file placing",
       [n = 0](const Message& m) mutable { return m.text.rfind("File: ", 0) == 0 && ++n == 3; }},
      {"registry", [](const Message& m) { return m.text.rfind("Key: ", 0) == 0; }},
      {"registration",
       [](const Message& m) { return m.text.find("InstallFinalize") != std::string::npos; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Something of the user's own in the way must survive the rollback unchanged.
    WriteFile(InstallDir() / "readme.txt", "mine");
    Recorder recorder;
    // Each case's function is copied, so its counter starts at 0 for this run.
    auto cancel_at = c.cancel_at;
    recorder.answer = [&](const Message& m) { return cancel_at(m) ? kIdCancel : 0; };
    // A filter of all ones sends every kind of message, so each case sees every point it could
    // cancel at.
    MsiSetExternalUI(&Recorder::Handle, 0xFFFFFFFF, &recorder);
    // Cancelling from the handler ends the install with kInstallUserExit.
    EXPECT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kInstallUserExit);
    EXPECT_EQ(ReadFile(InstallDir() / "readme.txt"), "mine");
    // Only the user's file and the folders WriteFile made for it may remain.
    EXPECT_EQ(ProgramFilesTree(), (std::vector<std::string>{"Brelloc", "Brelloc/Quillmap",
                                                            "Brelloc/Quillmap/readme.txt"}));
    // Program Files is removed here so ExpectNothingInstalled checks only what the engine left.
    fs::remove_all(root_ / "Program Files");
    ExpectNothingInstalled();
  }
}

TEST_F(MsiEngineTest, CancelledRemovalPutsEverythingBack) {
  ASSERT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kSuccess);
  Recorder recorder;
  int reports = 0;
  recorder.answer = [&](const Message& m) {
    // The second progress report during the removal cancels it.
    return m.text.rfind("1: 2 ", 0) == 0 && ++reports == 2 ? kIdCancel : 0;
  };
  MsiSetExternalUI(&Recorder::Handle, kLogModeProgress, &recorder);
  EXPECT_EQ(MsiConfigureProduct(kProductCode, kInstallLevelDefault, kInstallStateAbsent),
            kInstallUserExit);
  EXPECT_EQ(ReadFile(InstallDir() / "readme.txt"), ReadFile(kSources / "readme.txt"));
  EXPECT_EQ(ReadFile(InstallDir() / "bin" / "tool.dat"), ReadFile(kFixtures / "tool.dat"));
  EXPECT_TRUE(Value(RegRoot::kLocalMachine, RegView::k64, kInstallerKey, "Build"));
  EXPECT_TRUE(Text(RegRoot::kLocalMachine, RegView::k64, kUninstall + std::string(kProductCode),
                   "DisplayName"));

  // The handler is cleared so that the second removal runs to its end.
  MsiSetExternalUI(nullptr, 0, nullptr);
  EXPECT_EQ(MsiConfigureProduct(kProductCode, kInstallLevelDefault, kInstallStateAbsent), kSuccess);
  ExpectNothingInstalled();
}

TEST_F(MsiEngineTest, FailingFileWriteGives1603AndRollsBack) {
  // A folder where the guide (the last file) goes makes its write fail.
  fs::create_directories(InstallDir() / "docs" / "en" / "guide.txt");
  WriteFile(InstallDir() / "readme.txt", "mine");
  MsiEnableLog(0x1FDF, Log().string(), 0);
  EXPECT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kInstallFailure);
  EXPECT_EQ(ReadFile(InstallDir() / "readme.txt"), "mine");
  // After the rollback only the folders and the file the test itself made remain.
  EXPECT_EQ(ProgramFilesTree(),
            (std::vector<std::string>{
                "Brelloc", "Brelloc/Quillmap", "Brelloc/Quillmap/docs", "Brelloc/Quillmap/docs/en",
                "Brelloc/Quillmap/docs/en/guide.txt", "Brelloc/Quillmap/readme.txt"}));
  EXPECT_THAT(ReadFile(Log()), HasSubstr("guide.txt exists and is not a file"));
  fs::remove_all(root_ / "Program Files");
  ExpectNothingInstalled();
}

TEST_F(MsiEngineTest, RestartRequestsGive3010) {
  // restart.msi asks for a restart, so the install ends with kSuccessRebootRequired.
  EXPECT_EQ(MsiInstallProduct((kFixtures / "restart.msi").string(), ""), kSuccessRebootRequired);
  EXPECT_TRUE(fs::exists(root_ / "Program Files" / "Quillmap Runtime" / "runtime.txt"));
  // A 32-bit package registers in the 32-bit view.
  std::string runtime = kUninstall + std::string("{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1C00}");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k32, runtime, "DisplayName"), "Quillmap Runtime");
  EXPECT_FALSE(KeyExists(RegRoot::kLocalMachine, RegView::k64, runtime));
  // REBOOT=Force makes a package that asks for no restart report one anyway, while
  // REBOOT=ReallySuppress below gives plain success.
  EXPECT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), "REBOOT=Force"),
            kSuccessRebootRequired);
  EXPECT_EQ(RunMsiexec(std::string("/x ") + kProductCode + " /qn"), kSuccess);
  EXPECT_EQ(RunMsiexec("/i " + (kFixtures / "product.msi").string() + " /qn REBOOT=ReallySuppress"),
            kSuccess);
}

TEST_F(MsiEngineTest, ExternalCabinetBesideThePackageInstalls) {
  // The package's cabinet is a separate file next to it, and the install reads the files from
  // there.
  ASSERT_EQ(MsiInstallProduct((kFixtures / "ext" / "product_ext.msi").string(), ""), kSuccess);
  EXPECT_EQ(ReadFile(InstallDir() / "bin" / "tool.dat"), ReadFile(kFixtures / "tool.dat"));
}

TEST_F(MsiEngineTest, BadPackagesFailCleanlyWithAReasonInTheLog) {
  fs::path work = root_ / "work";
  fs::create_directories(work);
  WriteFile(work / "text.msi", "this is not a Windows Installer package\n");
  std::string ext_cab = ReadFile(kFixtures / "ext" / "product.cab");
  // external copies product_ext.msi into its own folder, writes the given bytes there as
  // product.cab, and returns the package path.
  auto external = [&](const std::string& folder, const std::string& cab) {
    fs::create_directories(work / folder);
    fs::copy_file(kFixtures / "ext" / "product_ext.msi", work / folder / "p.msi");
    WriteFile(work / folder / "product.cab", cab);
    return (work / folder / "p.msi").string();
  };
  struct Case {
    std::string package;
    std::string command_line;
    uint32_t code;
    std::string reason;
  };
  // Each case pairs a package and command line with the code expected and a phrase the log must
  // contain.
  const Case cases[] = {
      {(work / "text.msi").string(), "", kInstallPackageInvalid, "is not valid"},
      {(work / "missing.msi").string(), "", kInstallPackageOpenFailed, "cannot be opened"},
      {external("truncated", ext_cab.substr(0, ext_cab.size() / 2)), "", kInstallFailure,
       "cabinet product.cab"},
      {external("foreign", ReadFile(kFixtures / "foreign.cab")), "", kInstallFailure,
       "has no entry"},
      {(work / "nocab" / "p.msi").string(), "", kInstallFailure, "cannot be read"},
      {(kFixtures / "escape.msi").string(), "", kInstallFailure, "would leave its parent folder"},
      {(kFixtures / "product.msi").string(), "TRANSFORMS=" + (work / "text.msi").string(),
       kInstallTransformFailure, "is not valid: not a Windows Installer file"},
      {(kFixtures / "product.msi").string(), "INSTALLDIR=relative/dir", kInstallFailure,
       "is not an absolute path"},
      {(kFixtures / "product.msi").string(), "INSTALLDIR=\"/unterminated", kInvalidCommandLine,
       "unterminated quote"},
  };
  // The nocab package has no cabinet beside it, so reading its files fails.
  fs::create_directories(work / "nocab");
  fs::copy_file(kFixtures / "ext" / "product_ext.msi", work / "nocab" / "p.msi");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package + " " + c.command_line);
    // The log is reopened without append for each case, so it holds only that case's reason.
    MsiEnableLog(0x1FDF, Log().string(), 0);
    EXPECT_EQ(MsiInstallProduct(c.package, c.command_line), c.code);
    EXPECT_THAT(ReadFile(Log()), HasSubstr(c.reason));
    ExpectNothingInstalled();
    // escape.msi must not leave files anywhere under Program Files, even outside its own folder.
    EXPECT_FALSE(fs::exists(root_ / "Program Files" / "Quillmap Escape"));
    EXPECT_FALSE(fs::exists(root_ / "Program Files" / "escaped.txt"));
  }
  // A file that is not a package yields no property.
  EXPECT_EQ(MsiReadPackageProperty((work / "text.msi").string(), "ProductVersion"), std::nullopt);
}

TEST_F(MsiEngineTest, NewerVersionReplacesTheOlderOne) {
  ASSERT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kSuccess);
  ASSERT_EQ(MsiInstallProduct((kFixtures / "product_v2.msi").string(), ""), kSuccess);
  EXPECT_EQ(ReadFile(InstallDir() / "readme.txt"), ReadFile(kSources / "readme-v2.txt"));
  EXPECT_TRUE(fs::exists(InstallDir() / "whatsnew.txt"));
  EXPECT_TRUE(fs::exists(InstallDir() / "bin" / "tool.dat"));
  // The docs folder belonged only to the old version and goes with it.
  EXPECT_FALSE(fs::exists(InstallDir() / "docs"));
  // Values only the old version wrote are gone; the shared one stays.
  EXPECT_TRUE(Value(RegRoot::kLocalMachine, RegView::k64, kInstallerKey, "MainDir"));
  EXPECT_FALSE(Value(RegRoot::kLocalMachine, RegView::k64, kInstallerKey, "Build"));
  EXPECT_FALSE(
      KeyExists(RegRoot::kLocalMachine, RegView::k64, kUninstall + std::string(kProductCode)));
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, kUninstall + std::string(kV2Code),
                 "DisplayVersion"),
            "24.2.0");
  // The older version refuses to go over the newer one.
  MsiEnableLog(0x1FDF, Log().string(), 0);
  // The old package's launch condition stops it from installing over the newer one, and nothing of
  // the newer install changes.
  EXPECT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kInstallFailure);
  EXPECT_THAT(ReadFile(Log()), HasSubstr("launch condition failed: A newer version is installed."));
  EXPECT_EQ(ReadFile(InstallDir() / "readme.txt"), ReadFile(kSources / "readme-v2.txt"));
  EXPECT_FALSE(fs::exists(InstallDir() / "docs"));
  // After the upgrade the old product code is unknown; only kV2Code can be removed.
  EXPECT_EQ(MsiConfigureProduct(kProductCode, kInstallLevelDefault, kInstallStateAbsent),
            kUnknownProduct);
  EXPECT_EQ(MsiConfigureProduct(kV2Code, kInstallLevelDefault, kInstallStateAbsent), kSuccess);
  ExpectNothingInstalled(kV2Code);
}

TEST_F(MsiEngineTest, ReadsPackageProperties) {
  EXPECT_EQ(MsiReadPackageProperty((kFixtures / "product.msi").string(), "ProductVersion"),
            "24.1.0");
  EXPECT_EQ(MsiReadPackageProperty((kFixtures / "product_v2.msi").string(), "ProductVersion"),
            "24.2.0");
  EXPECT_EQ(MsiReadPackageProperty((kFixtures / "product.msi").string(), "ProductCode"),
            kProductCode);
  EXPECT_EQ(MsiReadPackageProperty((kFixtures / "product.msi").string(), "NoSuchProperty"),
            std::nullopt);
  // A missing package gives nullopt, the same as a missing property.
  EXPECT_EQ(MsiReadPackageProperty((root_ / "missing.msi").string(), "ProductVersion"),
            std::nullopt);
}

TEST_F(MsiEngineTest, MissingTransformGives1624) {
  MsiEnableLog(0x1FDF, Log().string(), 0);
  // The transform is named by a relative path that cannot be found, so the install stops before
  // changing anything.
  EXPECT_EQ(
      MsiInstallProduct((kFixtures / "product.msi").string(), "TRANSFORMS=1033.mst HIDE_FINISH=1"),
      kInstallTransformFailure);
  EXPECT_THAT(ReadFile(Log()), HasSubstr("1033.mst cannot be found"));
  ExpectNothingInstalled();
}

}  // namespace
}  // namespace launchweave::platform::msi
