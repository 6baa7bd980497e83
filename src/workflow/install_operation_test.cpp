#include "workflow/install_operation.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/state_root.h"
#include "support/registry.h"
#include "support/test_mount.h"
#include "support/zip_fixture.h"
#include "workflow/result_codes.h"
#include "workflow/workflow_test_fixture.h"

namespace launchweave::workflow {
namespace {

namespace fs = std::filesystem;
using platform::HRESULT;
using platform::Variant;

std::string Hex(int32_t value) { return platform::FormatString("%x", value); }

constexpr char kProbeKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillmap\\Probe";

class InstallOperationTest : public testing::WorkflowTest {
 public:
  WorkflowHost& host() { return *host_; }
  using WorkflowTest::Call;
  using WorkflowTest::F;
  using WorkflowTest::I;
  using WorkflowTest::S;
  // An executable installer: records its arguments in the hive with lwreg, then exits.
  std::string WriteInstaller(const std::string& name, const std::string& exit_line,
                             const std::string& before_exit = "") {
    const std::string path = scratch_ / name;
    WriteExecutable(path, "#!/bin/sh\n\"" LW_LWREG "\" add '" + std::string(kProbeKey) +
                              "' /v Args /d \"$*\" /f >/dev/null\n" + before_exit + exit_line +
                              "\n");
    return path;
  }

  testing::RecordingCallback::Call Install(const std::string& package,
                                           const std::string& parameters, int32_t estimated,
                                           std::shared_ptr<testing::RecordingCallback> callback) {
    EXPECT_EQ(Call("install", {S(package), S(parameters), I(estimated), F(callback)}),
              platform::S_OK);
    EXPECT_TRUE(callback->WaitForFinal());
    return callback->Final();
  }

  uint32_t LastInstallError() {
    Variant value;
    EXPECT_EQ(Call("getLastInstallError", {}, &value), platform::S_OK);
    EXPECT_EQ(value.vt, platform::VT_UI4);
    return value.ui4;
  }

  std::optional<std::string> ProbeArgs() { return registry::ReadText(kProbeKey, "Args"); }
};

TEST_F(InstallOperationTest, ExecutableExitCodesBecomeResultCodes) {
  struct Case {
    const char* package;
    const char* exit_line;
    int32_t result;
    uint32_t last_error;
  };
  const Case cases[] = {
      {"setup.EXE", "exit 0", 0, 0},        {"setup.exe", "exit 3010", 11, 3010},
      {"setup.exe", "exit 1641", 11, 1641}, {"setup.exe", "exit 1638", 1, 1638},
      {"setup.exe", "exit 1602", 9, 1602},  {"setup.exe", "exit 1618", 13, 1618},
      {"setup.exe", "exit 1603", 4, 1603},  {"setup.exe", "kill -SEGV $$", 1, 128 + 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.package) + " " + c.exit_line);
    registry::DeleteKey(kProbeKey, true);
    const std::string package = WriteInstaller(c.package, c.exit_line);
    auto callback = std::make_shared<testing::RecordingCallback>();
    const auto final_call = Install(package, "/S /D=here", 0, callback);
    EXPECT_EQ(final_call.result, c.result);
    EXPECT_EQ(ProbeArgs(), "/S /D=here");
    EXPECT_EQ(LastInstallError(), c.last_error);
    EXPECT_TRUE(Logged("Install \"" + package + "\"  /S /D=here, return " +
                       std::to_string(static_cast<int32_t>(c.last_error))));
    EXPECT_EQ(properties().GetInstallTotal(), 1);
    EXPECT_EQ(properties().GetInstallCurrent(), 0);
    if (c.result != 0) {
      EXPECT_TRUE(Logged("Install fail, install path : " + package +
                         ", install result : " + Hex(c.result)));
    }
  }
}

TEST_F(InstallOperationTest, PackagesThatCannotRunEndWithoutStartingAnything) {
  WriteInstaller("setup.exe", "exit 3010");
  auto first = std::make_shared<testing::RecordingCallback>();
  ASSERT_EQ(Install(scratch_ / "setup.exe", "", 0, first).result, 11);

  struct Case {
    const char* package;
    bool executable;
    int32_t result;
  };
  const Case cases[] = {
      {"setup.msp", true, 2},         // unsupported extension: never started
      {"notaprogram.exe", false, 4},  // no program at all: cannot be started
      {"absent.exe", false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    registry::DeleteKey(kProbeKey, true);
    const std::string package = scratch_ / c.package;
    if (c.executable) {
      WriteInstaller(c.package, "exit 0");
    } else if (std::string(c.package) != "absent.exe") {
      std::ofstream(package) << "MZ\x90 not a program of this system\n";
    }
    auto callback = std::make_shared<testing::RecordingCallback>();
    EXPECT_EQ(Install(package, "/S", 0, callback).result, c.result);
    EXPECT_EQ(ProbeArgs(), std::nullopt);
    // A package that never ran leaves the previous installer code.
    EXPECT_EQ(LastInstallError(), 3010u);
    if (c.result == 4) {
      EXPECT_TRUE(Logged("Install \"" + package + "\"  /S, CreateProcessW failed"));
    }
    EXPECT_TRUE(
        Logged("Install fail, install path : " + package + ", install result : " + Hex(c.result)));
  }
}

TEST_F(InstallOperationTest, DownloadedPackageWithoutExecuteBitRuns) {
  const std::string package = WriteInstaller("ndp48-Web.exe", "exit 0");
  fs::permissions(package, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto callback = std::make_shared<testing::RecordingCallback>();
  EXPECT_EQ(Install(package, "/q /norestart", 0, callback).result, 0);
  EXPECT_EQ(ProbeArgs(), "/q /norestart");
  // Runnable by those who may read it, and no one else.
  EXPECT_EQ(fs::status(package).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::owner_exec | fs::perms::group_read |
                                                   fs::perms::group_exec);
}

TEST_F(InstallOperationTest, ProgressStopsOneShortOfTheEstimateUntilTheProcessEnds) {
  // One second estimated (10 units of 100 ms); the installer takes longer.
  const std::string package = WriteInstaller("slow.exe", "exit 0", "sleep 1.6\n");
  auto callback = std::make_shared<testing::RecordingCallback>();
  const auto final_call = Install(package, "", 1, callback);
  EXPECT_EQ(final_call.result, 0);
  const auto calls = callback->calls();
  int64_t highest_before_end = 0;
  bool reached_end = false;
  for (const auto& call : calls) {
    // The reporter may look before the installer starts: the reset counts (0 of 1).
    if (call.result != 10 || (call.total == 1 && call.current == 0)) continue;
    EXPECT_EQ(call.total, 10);
    if (call.current < call.total) highest_before_end = std::max(highest_before_end, call.current);
    reached_end = reached_end || call.current == call.total;
  }
  EXPECT_EQ(highest_before_end, 9);
  EXPECT_TRUE(reached_end);
  // The final call carries the last progress counts.
  EXPECT_EQ(final_call.total, 10);
  EXPECT_EQ(final_call.current, 10);
}

TEST_F(InstallOperationTest, PlaceholdersSilentRunsAndTheResumeManagerRecord) {
  SetArguments({"run=1", "shortcut=/home/user/Downloads/QuillmapInstall", "/QN"});
  const std::string package = WriteInstaller("setup.exe", "exit 0");
  auto callback = std::make_shared<testing::RecordingCallback>();
  ASSERT_EQ(
      Install(package, "/log $LOGFILE$ /stub $STUBPATH$ LAUNCHONEXIT=app?id=$GUID$", 60, callback)
          .result,
      0);
  const std::string key = shared_.context->framework_key() + "\\ResumeManager";
  const std::optional<std::string> guid = registry::ReadText(key, "guid");
  ASSERT_TRUE(guid.has_value());
  EXPECT_EQ(guid->size(), 36u);
  EXPECT_EQ(*guid, platform::AsciiLower(*guid));
  EXPECT_EQ(registry::ReadText(key, "launchOnExit"), "app?id=" + *guid);

  const std::optional<std::string> args = ProbeArgs();
  ASSERT_TRUE(args.has_value());
  const std::string log_folder = tmp_ + "/Quillmap_log/";
  // The shell joins the arguments after removing their quotes.
  EXPECT_TRUE(args->starts_with("/log " + log_folder + "log_")) << *args;
  EXPECT_TRUE(args->ends_with(
      ".txt /stub /home/user/Downloads/QuillmapInstall LAUNCHONEXIT=app?id=" + *guid + " /qn"))
      << *args;
  for (const auto& call : callback->calls()) {
    if (call.result == 10 && call.total != 1) {
      EXPECT_EQ(call.total, 600);
    }
  }

  // Resumed after a reboot: the record's GUID is used again.
  registry::WriteText(key, "folder", "/somewhere", false);
  SetArguments({"run=1", "RESUME=INSTALLING"});
  auto resumed = std::make_shared<testing::RecordingCallback>();
  ASSERT_EQ(Install(package, "LAUNCHONEXIT=$GUID$", 0, resumed).result, 0);
  EXPECT_EQ(registry::ReadText(key, "guid"), guid);
  EXPECT_EQ(registry::ReadText(key, "launchOnExit"), guid);
  EXPECT_EQ(ProbeArgs(), "LAUNCHONEXIT=" + *guid);

  // A first run deletes the old record and makes a new GUID.
  SetArguments({"run=1"});
  auto fresh = std::make_shared<testing::RecordingCallback>();
  ASSERT_EQ(Install(package, "", 0, fresh).result, 0);
  EXPECT_NE(registry::ReadText(key, "guid"), guid);
  EXPECT_EQ(registry::ReadText(key, "folder"), std::nullopt);
}

TEST_F(InstallOperationTest, MsiPackageThroughTheInstallerWithProgressAndLog) {
  const std::string package = LW_MSI_FIXTURES "/product.msi";
  auto callback = std::make_shared<testing::RecordingCallback>();
  const auto final_call = Install(
      package, "/qn /L*V $LOGFILE$ INSTALLDIR=\"" + (scratch_ / "Quillmap") + "\"", 0, callback);
  EXPECT_EQ(final_call.result, 0);
  EXPECT_EQ(LastInstallError(), 0u);
  EXPECT_TRUE(fs::exists(scratch_ / "Quillmap/readme.txt"));
  EXPECT_EQ(
      LineStartingWith("InstallMsi " + package + ", parameter:"),
      "InstallMsi " + package + ", parameter:     INSTALLDIR=\"" + (scratch_ / "Quillmap") + "\"");
  EXPECT_TRUE(Logged("InstallMsi " + package + ", return 0"));

  // Progress: the total came from the installer and the count rose to it.
  int32_t last_total = 0;
  int32_t previous = 0;
  for (const auto& call : callback->calls()) {
    if (call.result != 10) continue;
    EXPECT_GE(call.current, previous);
    previous = call.current;
    last_total = call.total;
  }
  EXPECT_GT(last_total, 1);
  EXPECT_EQ(previous, last_total);

  // The installer's log went to the package log folder.
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(tmp_ + "/Quillmap_log")) logs.push_back(entry);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].filename().string().starts_with("log_"));
  EXPECT_GT(fs::file_size(logs[0]), 0u);
  // The package log is offered to the error report; "log.txt.xml" does not exist and is skipped.
  EXPECT_EQ(shared_.operations->report_logs().files(), std::vector<std::string>{logs[0].string()});

  // The same product again: 1638 is not translated specially.
  auto again = std::make_shared<testing::RecordingCallback>();
  EXPECT_EQ(Install(package, "/qn", 0, again).result, 1);
  EXPECT_EQ(LastInstallError(), 1638u);
}

// An install that runs out of disk space says so (the pages name the cause for a full disk), not
// only that it failed.
TEST_F(InstallOperationTest, MsiInstallOnAFullDiskEndsAsDiskFull) {
  launchweave::testing::TestMount small(scratch_ / "small", "size=1m", 0);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << small.error();
  const std::string package = LW_MSI_FIXTURES "/large/large.msi";
  auto callback = std::make_shared<testing::RecordingCallback>();
  const auto final_call = Install(
      package, "/qn /L*V $LOGFILE$ INSTALLDIR=\"" + (scratch_ / "small/Large") + "\"", 0, callback);
  EXPECT_EQ(final_call.result, kDiskFull);
  EXPECT_EQ(LastInstallError(), 1603u);
  EXPECT_TRUE(Logged("InstallMsi " + package + ": the disk is full"));
  EXPECT_FALSE(fs::exists(scratch_ / "small/Large/d00/f0000.bin"));  // rolled back
}

// A page callback that stops the installer (as a Ctrl-C or a termination request would) when the
// first progress report arrives, that is while the package installs.
class StoppingCallback : public testing::RecordingCallback {
 public:
  explicit StoppingCallback(InstallStop& stop) : stop_(stop) {}
  HRESULT Invoke(const platform::DispParams& params) override {
    if (!stop_.requested()) stop_.Request(SIGTERM);
    return RecordingCallback::Invoke(params);
  }

 private:
  InstallStop& stop_;
};

// The files the package puts under root, and what the engine keeps under root/Installer.
std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  return files;
}

// A stop during a Windows Installer install cancels it at the engine's next message: it rolls
// back, and the machine holds nothing of the package (or, had it already committed, all of it).
TEST_F(InstallOperationTest, StopDuringAnMsiInstallRollsItBackAndSaysSo) {
  const std::string package = LW_MSI_FIXTURES "/large/large.msi";
  const std::string target = scratch_ / "Large";
  auto callback = std::make_shared<StoppingCallback>(host_->install_stop());
  const auto final_call = Install(package, "/qn INSTALLDIR=\"" + target + "\"", 0, callback);
  EXPECT_TRUE(host_->install_stop().WaitUntilIdle(std::chrono::seconds(60)));
  ASSERT_EQ(host_->install_stop().stopped_result(), final_call.result);
  const std::vector<std::string> installed = FilesUnder(target);
  if (final_call.result == kCancelled) {
    EXPECT_EQ(LastInstallError(), 1602u);
    EXPECT_EQ(installed, std::vector<std::string>{});
  } else {
    ADD_FAILURE() << "the engine finished before the stop reached it: " << final_call.result;
    EXPECT_EQ(installed.size(), 400u);
  }
  EXPECT_TRUE(Logged("Install " + package + " ended after a stop signal (" +
                     std::to_string(SIGTERM) + "), install result : " + Hex(final_call.result)));
}

// Whether the process whose pid a package script wrote still runs (a zombie does not), once a
// signal sent to it has had its moment to arrive.
bool StillRuns(const std::string& pid_file) {
  const std::string pid = launchweave::testing::ReadFile(pid_file);
  if (pid.empty()) return false;
  const std::string stat_path = "/proc/" + std::to_string(std::stoi(pid)) + "/stat";
  for (int i = 0; i < 100; ++i) {
    const std::string stat = launchweave::testing::ReadFile(stat_path);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Installs a package program that writes the probe, starts a long child (its pid in
// child_pid) and waits for it, after `prelude`; stops the installer once the probe is written.
// The final call.
testing::RecordingCallback::Call InstallAndStopWhileRunning(InstallOperationTest& test,
                                                            const std::string& prelude,
                                                            const std::string& child_pid) {
  const std::string package = test.WriteInstaller(
      "setup.exe", "wait", prelude + "sleep 300 & echo $! > '" + child_pid + "'\n");
  auto callback = std::make_shared<testing::RecordingCallback>();
  EXPECT_EQ(test.Call("install", {test.S(package), test.S("/S"), test.I(0), test.F(callback)}),
            platform::S_OK);
  for (int i = 0;
       i < 300 && (!fs::exists(child_pid) || launchweave::testing::ReadFile(child_pid).empty());
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  test.host().install_stop().Request(SIGTERM);
  EXPECT_TRUE(callback->WaitForFinal());
  return callback->Final();
}

// A package program (and what it started) does not outlive a stopped installer: it is asked to
// end, and made to after the grace period when it does not listen.
TEST_F(InstallOperationTest, StopEndsThePackageProgramAndWhatItStarted) {
  const std::string child_pid = scratch_ / "child.pid";
  const auto final_call = InstallAndStopWhileRunning(*this, "", child_pid);
  EXPECT_NE(final_call.result, 0);
  EXPECT_EQ(LastInstallError(), 128u + SIGTERM);
  EXPECT_FALSE(StillRuns(child_pid));
  EXPECT_TRUE(host_->install_stop().WaitUntilIdle(std::chrono::seconds(1)));
}

TEST_F(InstallOperationTest, StopEndsAPackageProgramThatDoesNotListenAfterTheGracePeriod) {
  const std::string child_pid = scratch_ / "child.pid";
  const auto final_call = InstallAndStopWhileRunning(*this, "trap '' TERM\n", child_pid);
  EXPECT_NE(final_call.result, 0);
  EXPECT_EQ(LastInstallError(), 128u + SIGKILL);
  EXPECT_FALSE(StillRuns(child_pid));
}

TEST_F(InstallOperationTest, AStoppingInstallerStartsNoPackage) {
  const std::string package = WriteInstaller("setup.exe", "exit 0");
  host_->install_stop().Request(SIGINT);
  auto callback = std::make_shared<testing::RecordingCallback>();
  EXPECT_EQ(Install(package, "/S", 0, callback).result, kCancelled);
  EXPECT_EQ(ProbeArgs(), std::nullopt);
}

TEST_F(InstallOperationTest, ZipPackageRunsItsSetupAndLeavesNoFolder) {
  zip::testing::FixtureEntry setup = zip::testing::FileEntry(
      "tools/setup.exe", "#!/bin/sh\n\"" LW_LWREG "\" add '" + std::string(kProbeKey) +
                             "' /v Args /d \"$*\" /f >/dev/null\n"
                             "\"" LW_LWREG "\" add '" +
                             std::string(kProbeKey) +
                             "' /v Folder /d \"$(pwd)|$0\" /f >/dev/null\nexit 0\n");
  setup.external_attributes = 0100755u << 16;
  const std::string package = scratch_ / "bundle.ZIP";
  zip::testing::WriteFileBytes(
      package, zip::testing::BuildArchive({zip::testing::FileEntry("readme.txt", "r"), setup}));
  auto callback = std::make_shared<testing::RecordingCallback>();
  EXPECT_EQ(Install(package, "/quiet", 2, callback).result, 0);
  EXPECT_EQ(ProbeArgs(), "/quiet");
  const std::optional<std::string> folder = registry::ReadText(kProbeKey, "Folder");
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->ends_with("/tools/setup.exe")) << *folder;
  const std::string extracted = folder->substr(folder->find('|') + 1);
  EXPECT_FALSE(fs::exists(fs::path(extracted).parent_path().parent_path()));

  // A ZIP without a setup program ends with 2 and keeps its folder for inspection.
  const std::string empty = scratch_ / "nosetup.zip";
  zip::testing::WriteFileBytes(empty,
                               zip::testing::BuildArchive({zip::testing::FileEntry("a.txt", "a")}));
  auto second = std::make_shared<testing::RecordingCallback>();
  EXPECT_EQ(Install(empty, "", 0, second).result, 2);
}

// A ZIP the download did not extract (a download-only run, an extraction removed since) is
// extracted by the install itself; its setup program runs even when the archive carries no Unix
// permissions (made on Windows).
TEST_F(InstallOperationTest, ZipPackageNotExtractedByTheDownloadIsExtractedByTheInstall) {
  zip::testing::FixtureEntry setup = zip::testing::FileEntry(
      "tools/setup.exe", "#!/bin/sh\n\"" LW_LWREG "\" add '" + std::string(kProbeKey) +
                             "' /v Folder /d \"$0\" /f >/dev/null\nexit 0\n");
  setup.made_by = 20;  // MS-DOS: no Unix mode bits
  setup.external_attributes = 0x20;
  const std::string package = scratch_ / "bundle.zip";
  zip::testing::WriteFileBytes(package, zip::testing::BuildArchive({setup}));
  const std::string earlier = scratch_ / "earlier/";
  fs::create_directories(earlier + "tools");
  WriteInstaller("earlier/tools/setup.exe", "exit 0");

  struct Case {
    const char* name;
    std::string folder;        // the download's extraction folder property
    std::string setup_folder;  // the download's setup folder property
    bool runs_earlier;
  };
  const Case cases[] = {
      {"download only: nothing extracted", "", "", false},
      {"extraction removed since", scratch_ / "gone/", scratch_ / "gone/tools", false},
      {"extracted by the download", earlier, earlier + "tools", true},
  };
  properties().SetProperty("__Extract_In_Download__", "true");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry::DeleteKey(kProbeKey, true);
    properties().SetProperty(package + "__ZIP_Unzip_Folder__", c.folder);
    properties().SetProperty(package + "__ZIP_EXE_Path__", c.setup_folder);
    auto callback = std::make_shared<testing::RecordingCallback>();
    EXPECT_EQ(Install(package, "/quiet", 0, callback).result, 0);
    const std::optional<std::string> ran = registry::ReadText(kProbeKey, "Folder");
    if (c.runs_earlier) {
      EXPECT_EQ(ran, std::nullopt);  // the earlier stand-in records nothing under Folder
      EXPECT_EQ(ProbeArgs(), "/quiet");
      EXPECT_FALSE(fs::exists(earlier));
    } else {
      ASSERT_TRUE(ran.has_value());
      EXPECT_TRUE(ran->ends_with("/tools/setup.exe")) << *ran;
      EXPECT_NE(*ran, "/setup.exe");
      EXPECT_FALSE(fs::exists(fs::path(*ran).parent_path().parent_path()));
    }
  }
}

TEST_F(InstallOperationTest, CallingRules) {
  auto callback = std::make_shared<testing::RecordingCallback>();
  struct Case {
    const char* name;
    std::vector<Variant> args;
    uint16_t flags;
    HRESULT expected;
  };
  const std::vector<Case> cases = {
      {"getLastInstallError", {I(1)}, 0, platform::DISP_E_BADPARAMCOUNT},
      {"getLastInstallError", {}, platform::DISPATCH_PROPERTYGET, platform::DISP_E_MEMBERNOTFOUND},
      {"install", {S("a.exe"), S(""), S("60"), F(callback)}, 0, platform::DISP_E_TYPEMISMATCH},
      {"install", {S("a.exe"), S(""), I(60)}, 0, platform::DISP_E_BADPARAMCOUNT},
      {"install", {S("a.exe"), S(""), I(60), Variant::Null()}, 0, platform::DISP_E_TYPEMISMATCH},
      {"download",
       {S("u"), S("f"), S(""), B(false), I(0), F(callback)},
       0,
       platform::DISP_E_TYPEMISMATCH},
      {"stopDownload", {S("x")}, 0, platform::DISP_E_BADPARAMCOUNT},
      {"initDownloadSize",
       {S("u"), S("f"), B(false)},
       platform::DISPATCH_PROPERTYGET,
       platform::DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.name, c.args, nullptr, c.flags), c.expected) << c.name;
  }
  EXPECT_TRUE(callback->calls().empty());
  EXPECT_EQ(LastInstallError(), 0u);
  EXPECT_TRUE(Logged("EMGetLastInstallError ErrorCode: 0"));
}

}  // namespace
}  // namespace launchweave::workflow
