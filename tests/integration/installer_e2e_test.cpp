// Real installers end to end. The self-update hand-off: an older QuillmapInstall, started by a
// user, finds the newer one on a local download host, stages it and ends; its launcher runs the new
// version with "update=0", then the replacer, which leaves the file the user started byte-identical
// to the new version. The maintenance launch: the copy registered in the uninstall entry starts in
// "uninstall" mode. Installers run in real windows under Xvfb; their pages call the operations.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "downloader/testing/nginx_server.h"
#include "support/process_runner.h"

namespace launchweave {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunProgram;
using testing::ScratchFolder;

constexpr char kTestKey[] = "HKCU\\Software\\Aldmere\\LaunchweaveTest";

class InstallerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"tmp", "root", "dl", "www"}) fs::create_directories(scratch_ / dir);
    env_ = {{"TMPDIR", scratch_ / "tmp"},
            {"LAUNCHWEAVE_ROOT", scratch_ / "root"},
            {"LAUNCHWEAVE_SERVICE_URL", "https://127.0.0.1:1"}};
  }
  std::string Registry(const std::string& name) {
    std::string out = scratch_ / ("value-" + name + ".reg");
    RunProgram(LW_LWREG_PATH, {"export", kTestKey, out}, env_);
    std::string text = ReadFile(out);
    std::string marker = "\"" + name + "\"=\"";
    size_t at = text.find(marker);
    if (at == std::string::npos) return "<none>";
    at += marker.size();
    return text.substr(at, text.find('"', at) - at);
  }
  void Publish(const std::string& source, const std::string& name) {
    fs::copy_file(source, scratch_ / ("www/" + name));
    auto result = RunProgram(LW_PUBLISH_PATH, {"meta", scratch_ / ("www/" + name)}, env_);
    ASSERT_EQ(result.exit_code, 0);
  }

  ScratchFolder scratch_;
  std::map<std::string, std::string> env_;
};

TEST_F(InstallerEndToEnd, OldInstallerIsReplacedByTheNewOne) {
  Publish(LW_NEW_INSTALLER, "Setup");
  std::string error;
  auto host = downloader::testing::NginxServer::Start(scratch_ / "www", &error);
  ASSERT_TRUE(host) << error;
  ASSERT_EQ(RunProgram(LW_LWREG_PATH,
                       {"add", kTestKey, "/v", "updateUrl", "/d", host->Url("/Setup")}, env_)
                .exit_code,
            0);
  std::string exe = scratch_ / "dl/Setup";
  fs::copy_file(LW_OLD_INSTALLER, exe);

  auto result = RunProgram(LW_XVFB_RUN, {"-a", "-s", "-screen 0 1280x1024x24", exe}, env_,
                           std::chrono::seconds(120));
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 0);  // the launcher always ends with 0

  EXPECT_EQ(Registry("oldSkip"), "false");
  EXPECT_EQ(Registry("oldNeed"), "true");
  EXPECT_EQ(Registry("oldResult"), "0");
  EXPECT_EQ(Registry("newSkip"), "true");  // started with "update=0"
  std::string expected = ReadFile(LW_NEW_INSTALLER);
  for (int i = 0; i < 500 && ReadFile(exe) != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ReadFile(exe) == expected) << "the started file is not the new version";
}

TEST_F(InstallerEndToEnd, InstallerIdenticalToTheServedOneStays) {
  Publish(LW_OLD_INSTALLER, "Setup");
  std::string error;
  auto host = downloader::testing::NginxServer::Start(scratch_ / "www", &error);
  ASSERT_TRUE(host) << error;
  RunProgram(LW_LWREG_PATH, {"add", kTestKey, "/v", "updateUrl", "/d", host->Url("/Setup")}, env_);
  std::string exe = scratch_ / "dl/Setup";
  fs::copy_file(LW_OLD_INSTALLER, exe);
  auto result = RunProgram(LW_XVFB_RUN, {"-a", "-s", "-screen 0 1280x1024x24", exe}, env_,
                           std::chrono::seconds(120));
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(Registry("oldNeed"), "false");
  EXPECT_EQ(Registry("newSkip"), "<none>");
  EXPECT_TRUE(ReadFile(exe) == ReadFile(LW_OLD_INSTALLER));
}

TEST_F(InstallerEndToEnd, RegisteredCopyStartsInUninstallMode) {
  std::string exe = scratch_ / "dl/QuillmapInstall";
  fs::copy_file(LW_MAINTENANCE_INSTALLER, exe);
  auto first = RunProgram(LW_XVFB_RUN, {"-a", "-s", "-screen 0 1280x1024x24", exe}, env_,
                          std::chrono::seconds(120));
  ASSERT_TRUE(first.finished);
  ASSERT_EQ(Registry("registered"), "true");

  std::string entry = scratch_ / "entry.reg";
  RunProgram(LW_LWREG_PATH,
             {"export",
              "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
              "{9E1F4C2A-6B3D-4E5F-8A7B-1C2D3E4F5A6B}",
              entry, "/reg:64"},
             env_);
  std::string text = ReadFile(entry);
  for (const char* value :
       {"\"UninstallString\"", "\"ModifyPath\"", "\"WindowsInstaller\"", "\"DisplayIcon\""}) {
    EXPECT_NE(text.find(value), std::string::npos) << value << "\n" << text;
  }
  std::string copy = scratch_ / "root/ProgramData/Aldmere/Quillmap/QuillmapInstall";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_TRUE(ReadFile(copy) == ReadFile(LW_MAINTENANCE_INSTALLER));

  // What the system's "uninstall" button does: start the registered copy with "/uninstall".
  auto second = RunProgram(LW_XVFB_RUN, {"-a", "-s", "-screen 0 1280x1024x24", copy, "/uninstall"},
                           env_, std::chrono::seconds(120));
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(Registry("mode"), "uninstall");
}

// Ctrl-C in the terminal (SIGINT to the launcher and its copy) or a termination request (SIGTERM
// to the launcher) while the window is open ends the run as closing the window does: the log is
// kept, the copy's folder, the pages' folder and the ZIP package's folder are removed.
TEST_F(InstallerEndToEnd, StopSignalsEndTheRunLikeClosingTheWindow) {
  struct Case {
    const char* name;
    int signal_number;
    bool whole_group;
  };
  const Case cases[] = {{"SIGINT to the group", SIGINT, true},
                        {"SIGTERM to the launcher", SIGTERM, false}};
  std::string exe = scratch_ / "dl/QuillmapInstall";
  fs::copy_file(LW_WAITING_INSTALLER, exe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(scratch_ / "tmp");
    fs::create_directories(scratch_ / "tmp/zip/tools");
    RunProgram(LW_LWREG_PATH, {"delete", kTestKey, "/f"}, env_);
    RunProgram(LW_LWREG_PATH, {"add", kTestKey, "/v", "zipFolder", "/d", scratch_ / "tmp/zip/"},
               env_);
    const std::string pid_file = scratch_ / "launcher.pid";
    fs::remove(pid_file);
    // The launcher leads its own process group, as a shell's foreground job does.
    std::thread run([&] {
      RunProgram(LW_XVFB_RUN,
                 {"-a", "-s", "-screen 0 1280x1024x24", "/bin/sh", "-c",
                  "setsid \"$0\" & echo $! > \"$1\"; wait", exe, pid_file},
                 env_, std::chrono::seconds(60));
    });
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ready = Registry("ready") == "true";
    }
    pid_t launcher = static_cast<pid_t>(std::atoi(ReadFile(pid_file).c_str()));
    if (ready && launcher > 0) kill(c.whole_group ? -launcher : launcher, c.signal_number);
    run.join();
    if (launcher > 0) kill(-launcher, SIGKILL);  // whatever did not end by itself
    ASSERT_TRUE(ready);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch_ / "tmp")) {
      left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::string>{"Quillmap_log"});
    if (!fs::exists(scratch_ / "tmp/Quillmap_log")) continue;
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(scratch_ / "tmp/Quillmap_log")) {
      kept = kept || ReadFile(entry.path()).find("Command line:") != std::string::npos;
    }
    EXPECT_TRUE(kept);
  }
}

// A termination request while a real Windows Installer package installs: the run waits for the
// engine, which rolls the package back (or, had it already committed, finishes it), says in the
// log that a signal arrived, and leaves the machine with all of the package or none of it.
TEST_F(InstallerEndToEnd, StopSignalDuringAnMsiInstallWaitsForThePackage) {
  const std::string exe = scratch_ / "dl/QuillmapInstall";
  fs::copy_file(LW_INSTALLING_INSTALLER, exe);
  const std::string package = scratch_ / "dl/large.msi";
  fs::copy_file(LW_LARGE_MSI, package);
  const std::string target = scratch_ / "Large";
  RunProgram(LW_LWREG_PATH, {"add", kTestKey, "/v", "package", "/d", package}, env_);
  RunProgram(LW_LWREG_PATH, {"add", kTestKey, "/v", "target", "/d", target}, env_);
  const std::string pid_file = scratch_ / "launcher.pid";
  std::thread run([&] {
    RunProgram(LW_XVFB_RUN,
               {"-a", "-s", "-screen 0 1280x1024x24", "/bin/sh", "-c",
                "setsid \"$0\" & echo $! > \"$1\"; wait", exe, pid_file},
               env_, std::chrono::seconds(120));
  });
  bool installing = false;
  for (int i = 0; i < 600 && !installing; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    installing = Registry("installing") == "true";
  }
  const pid_t launcher = static_cast<pid_t>(std::atoi(ReadFile(pid_file).c_str()));
  if (installing && launcher > 0) kill(launcher, SIGTERM);
  run.join();
  if (launcher > 0) kill(-launcher, SIGKILL);  // whatever did not end by itself
  ASSERT_TRUE(installing);

  std::string log;
  if (fs::exists(scratch_ / "tmp/Quillmap_log")) {
    for (const auto& entry : fs::directory_iterator(scratch_ / "tmp/Quillmap_log")) {
      if (entry.path().filename().string().starts_with("installer_log_")) {
        log += ReadFile(entry.path());
      }
    }
  }
  EXPECT_NE(log.find("A stop signal (SIGTERM) arrived"), std::string::npos) << log;
  // The run ended after the engine did, not in the middle of it.
  EXPECT_NE(log.find("InstallMsi " + package + ", return "), std::string::npos) << log;
  size_t installed = 0;
  if (fs::exists(target)) {
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
      EXPECT_EQ(entry.path().string().find(".lw-"), std::string::npos) << entry.path();
      installed += entry.is_regular_file() ? 1 : 0;
    }
  }
  const bool rolled_back = log.find("InstallMsi " + package + ", return 1602") != std::string::npos;
  RecordProperty("rolled_back", rolled_back ? "yes" : "no");
  EXPECT_EQ(installed, rolled_back ? 0u : 400u);
}

}  // namespace
}  // namespace launchweave
