/*
 * Tests the maintenance operations through the real dispatch on the maintenance fixture. They
 * cover the copy and Uninstall entry values per registry view, the mode taken from launch
 * arguments, and repair and removal of a real package with its log names and codes. They also
 * cover the command chosen for other products, progress on a test-driven clock, and log-name and
 * argument checks. SetUp puts the Windows Installer tool first on PATH, and Run waits until the
 * worker has logged its last line.
 */
#include "workflow/uninstall_operation.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/registry_hive.h"
#include "support/registry.h"
#include "workflow/maintenance_test_fixture.h"

namespace launchweave::workflow::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kCode[] = "9E1F4C2A-6B3D-4E5F-8A7B-1C2D3E4F5A6B";
constexpr char kMsiCode[] = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1A00}";

class UninstallOperationTest : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    // "msiexec.exe" command lines run the project's Windows Installer tool from PATH.
    const char* path = getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    // Prepending the tool's folder lets FindProgramOnPath resolve "msiexec.exe" to it ahead of
    // anything else. TearDown restores the saved PATH.
    setenv("PATH", (fs::path(LW_MSIEXEC).parent_path().string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    MaintenanceTest::TearDown();
  }

  // Appends a fresh callback as the last script argument. Result lines are counted before the call
  // so the wait below can tell this run's line, polling for up to 1000 × 10 ms = 10 s.
  int32_t Run(const std::string& name, const std::vector<Variant>& args) {
    auto callback = std::make_shared<ValueCallback>();
    std::vector<Variant> with_callback = args;
    with_callback.push_back(F(callback));
    const int finished = CountLogged("UninstallThreadFunc result:");
    EXPECT_EQ(Call(name, with_callback), platform::S_OK);
    const int32_t result = callback->Wait();
    // The worker logs its last line after the callback; it must be done before the fixture goes.
    for (int i = 0; i < 1000 && CountLogged("UninstallThreadFunc result:") == finished; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(CountLogged("UninstallThreadFunc result:"), finished + 1);
    EXPECT_EQ(callback->values().size(), 1u);
    return result;
  }

  // Reads the raw value in one registry view, so the tests can check its type and which view holds
  // it.
  std::optional<platform::RegValue> Value(const std::string& name, platform::RegView view) {
    platform::RegValue value;
    auto hive = platform::RegistryHive::Default();
    if (hive->QueryValue(
            platform::RegRoot::kLocalMachine,
            std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{") + kCode + "}",
            view, name, &value) != platform::kErrorSuccess) {
      return std::nullopt;
    }
    return value;
  }

  // Returns the file names in the product's log folder, or nothing when no run has created that
  // folder.
  std::vector<std::string> MaintenanceLogs() {
    std::vector<std::string> names;
    if (!fs::exists(tmp_ + "/Quillmap_log")) return names;
    for (const auto& entry : fs::directory_iterator(tmp_ + "/Quillmap_log")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::string saved_path_;
};

TEST_F(UninstallOperationTest, EntryPointsAtCopyOfInstaller) {
  WriteExecutable(installer_, "installer bytes v1");
  // The first call passes an unbraced code and asks for the 64-bit view, so the values must appear
  // only there.
  ASSERT_EQ(Call("setUninstallRegistryFromStub", {S(kCode), B(true)}), platform::S_OK);
  const std::string copy = root_ + "/ProgramData/Aldmere/Quillmap/QuillmapInstall";
  EXPECT_EQ(launchweave::testing::ReadFile(copy), "installer bytes v1");
  // The copy must stay runnable, since the Uninstall entry launches it.
  EXPECT_NE(fs::status(copy).permissions() & fs::perms::owner_exec, fs::perms::none);

  struct Expected {
    const char* name;
    uint32_t type;
    std::string text;
  } expected[] = {
      {"UninstallString", platform::kRegExpandSz, copy + " /uninstall "},
      {"ModifyPath", platform::kRegExpandSz, copy + " /modify "},
      {"DisplayIcon", platform::kRegSz, copy},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    auto value = Value(e.name, platform::RegView::k64);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, e.type);
    EXPECT_EQ(registry::ReadText(UninstallKey(kCode), e.name), e.text);
    EXPECT_FALSE(Value(e.name, platform::RegView::k32).has_value());
  }
  auto windows_installer = Value("WindowsInstaller", platform::RegView::k64);
  ASSERT_TRUE(windows_installer.has_value());
  EXPECT_EQ(windows_installer->type, platform::kRegDword);
  EXPECT_EQ(registry::ReadText(UninstallKey(kCode), "WindowsInstaller"), "0");
  EXPECT_TRUE(Logged("SetUninstallRegistryFromStub result: success"));

  // A second call replaces the copy and, in the 32-bit view, writes there.
  WriteExecutable(installer_, "installer bytes v2");
  // A braced code reaches the same key, and false writes the 32-bit view while replacing the
  // copy's bytes.
  ASSERT_EQ(Call("setUninstallRegistryFromStub", {S(std::string("{") + kCode + "}"), B(false)}),
            platform::S_OK);
  EXPECT_EQ(launchweave::testing::ReadFile(copy), "installer bytes v2");
  EXPECT_TRUE(Value("DisplayIcon", platform::RegView::k32).has_value());
  EXPECT_FALSE(fs::exists(copy + ".partial"));
}

TEST_F(UninstallOperationTest, MaintenanceModeFromArguments) {
  struct Case {
    std::vector<std::string> args;
    bool launched;
    std::string mode;
  } cases[] = {
      {{"/uninstall"}, true, "uninstall"},
      {{"/UNINSTALL"}, true, "uninstall"},
      {{"x", "/modify"}, true, "modify"},
      {{"run=1"}, false, ""},
      {{}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    SetArguments(c.args);
    // A case without a switch leaves the property untouched, so it is cleared first to tell the
    // cases apart.
    properties().SetProperty("uninstallMode", "");
    Variant result;
    ASSERT_EQ(Call("isUninstallModeLaunch", {}, &result), platform::S_OK);
    EXPECT_EQ(result.vt, platform::VT_BOOL);
    EXPECT_EQ(result.boolean != platform::VARIANT_FALSE, c.launched);
    EXPECT_EQ(properties().GetProperty("uninstallMode"), c.mode);
    if (c.launched) {
      EXPECT_EQ(properties().GetProperty("defaultOption"), c.mode);
    }
  }
  EXPECT_TRUE(Logged("EMIsUninstallModeLaunch result: true"));
  EXPECT_TRUE(Logged("EMIsUninstallModeLaunch result: false"));
}

TEST_F(UninstallOperationTest, RemovesAndRepairsWindowsInstallerProduct) {
  const std::string target = scratch_ / "Quillmap";
  const std::string install = std::string("\"") + LW_MSIEXEC +
                              "\" /i \"" LW_MSI_FIXTURES "/product.msi\" /qn INSTALLDIR=\"" +
                              target + "\"";
  // The package is installed directly with the tool, outside the operations, so the product exists
  // before it is repaired and removed.
  ASSERT_EQ(std::system(install.c_str()), 0);
  ASSERT_TRUE(fs::exists(target + "/readme.txt"));

  fs::remove(target + "/readme.txt");
  // The repair must restore the file that was just deleted.
  EXPECT_EQ(Run("repairProgram", {S("Quillmap"), S(kMsiCode)}), 0);
  EXPECT_TRUE(fs::exists(target + "/readme.txt"));

  EXPECT_EQ(Run("removeProgram", {S("Quillmap"), B(true), S(kMsiCode)}), 0);
  EXPECT_FALSE(fs::exists(target + "/readme.txt"));
  EXPECT_EQ(registry::ReadText(UninstallKey(kMsiCode), "DisplayName"), std::nullopt);
  // Progress ends at 150 of 150 however long the removal took.
  EXPECT_EQ(properties().GetInstallCurrent(), 150);
  EXPECT_EQ(properties().GetInstallTotal(), 150);

  // Both runs wrote their log under the product's log folder, named by the page's name.
  std::vector<std::string> logs = MaintenanceLogs();
  ASSERT_EQ(logs.size(), 2u);
  std::sort(logs.begin(), logs.end());
  EXPECT_TRUE(logs[0].starts_with("remove_Quillmap_") && logs[0].ends_with(".log")) << logs[0];
  EXPECT_TRUE(logs[1].starts_with("repair_Quillmap_") && logs[1].ends_with(".log")) << logs[1];
  // The length must match a name with a 14-digit stamp.
  EXPECT_EQ(logs[0].size(), std::string("remove_Quillmap_20261212143000.log").size());
  EXPECT_GT(fs::file_size(tmp_ + "/Quillmap_log/" + logs[0]), 0u);
  const std::string log_path = tmp_ + "/Quillmap_log/" + logs[0];
  EXPECT_TRUE(Logged("Uninstall msiexec.exe /uninstall " + std::string(kMsiCode) +
                     " /qn /norestart /l*v \"" + log_path + "\", return 0, error handler 0"));

  // Removing it again: product not installed (1605) gives 1.
  EXPECT_EQ(Run("removeProgram", {S("again"), B(true), S(kMsiCode)}), 1);
  // The raw installer code is kept while the page gets the mapped result.
  EXPECT_EQ(host_->context().last_install_error(), 1605u);
}

TEST_F(UninstallOperationTest, CommandLineForOtherProducts) {
  const std::string probe = scratch_ / "probe.txt";
  const std::string uninstaller = scratch_ / "Program Files/Other/uninstall.sh";
  WriteExecutable(uninstaller, "#!/bin/sh\necho \"$*\" > '" + probe + "'\nexit 0\n");
  struct Case {
    std::string uninstall_string;  // empty: no entry
    bool product_uninstaller;      // the entry's own command runs
    int32_t result;
  } cases[] = {
      {"\"" + uninstaller + "\" --remove", true, 0},
      {"MsiExec.exe /X{" + std::string(kCode) + "}", false, 1},
      {"", false, 1},
      {scratch_ / "nowhere/uninstall.exe", false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uninstall_string);
    // Each case starts from no entry at all.
    registry::DeleteKey(UninstallKey(kCode), true);
    if (!c.uninstall_string.empty()) {
      registry::WriteText(UninstallKey(kCode), "UninstallString", c.uninstall_string, true);
    }
    fs::remove(probe);
    // Without braces: the code gets them in the key that is read and in the command.
    EXPECT_EQ(Run("removeProgram", {S("Other"), B(false), S(kCode)}), c.result);
    if (c.product_uninstaller) {
      EXPECT_TRUE(Logged("EMRemoveProgram  uninstallstring : " + c.uninstall_string));
      const std::string args = launchweave::testing::ReadFile(probe);
      EXPECT_TRUE(
          args.starts_with("--remove /qn /norestart /l*v " + tmp_ + "/Quillmap_log/remove_Other_"))
          << args;
    } else if (c.result == 4) {
      // The program that failed to start cannot have written the probe.
      EXPECT_FALSE(fs::exists(probe));
    } else {
      EXPECT_EQ(LineStartingWith("Uninstall msiexec.exe /uninstall {" + std::string(kCode) +
                                 "} /qn /norestart /l*v ")
                    .empty(),
                false);
    }
  }
  // The start failure is logged exactly once, for the case whose program does not exist.
  EXPECT_EQ(CountLogged("Uninstall " + (scratch_ / "nowhere/uninstall.exe") + " /qn"), 1);
}

TEST_F(UninstallOperationTest, ProgressFillsInThirtySecondsAndStaysFull) {
  // A maintenance process that runs 225 steps of 200 ms (45 s) on a clock the test drives.
  const std::string release = scratch_ / "release";
  const std::string program = scratch_ / "Program Files/Slow/uninstall.sh";
  WriteExecutable(program, "#!/bin/sh\nwhile [ ! -e '" + release + "' ]; do sleep 0.01; done\n");
  registry::WriteText(UninstallKey(kCode), "UninstallString", "\"" + program + "\"", true);
  std::vector<int32_t> seen;
  // The first 225 steps report "not ended" without real time passing. Step 226 releases the script
  // and then waits for its real exit. Each entry of seen is the current value before that wait.
  wait_step_ = [&](std::future<int>& exit, std::chrono::milliseconds step) {
    EXPECT_EQ(step, std::chrono::milliseconds(200));
    seen.push_back(properties().GetInstallCurrent());
    if (seen.size() < 226) return false;
    if (seen.size() == 226) launchweave::testing::WriteFile(release, "");
    return exit.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  EXPECT_EQ(Run("removeProgram", {S("Slow"), B(false), S(kCode)}), 0);
  ASSERT_GE(seen.size(), 226u);
  for (size_t step = 0; step < seen.size(); ++step) {
    // Before wait i, current has risen i times, capped at 150. For example, seen[100] is 100 and
    // seen[200] is 150.
    ASSERT_EQ(seen[step], std::min<int32_t>(static_cast<int32_t>(step), 150)) << step;
  }
  EXPECT_EQ(seen[150], 150);  // the 30th second
  EXPECT_EQ(properties().GetInstallTotal(), 150);
  EXPECT_EQ(properties().GetInstallCurrent(), 150);
}

TEST_F(UninstallOperationTest, LogNameKeepsPageNameInsideFolder) {
  EXPECT_EQ(MaintenanceLogName("remove_", "../../etc/x", 2026, 1, 2, 3, 4, 5),
            "remove_.._.._etc_x_20260102030405.log");
  EXPECT_EQ(BracedProductCode("ABC"), "{ABC}");
  EXPECT_EQ(BracedProductCode("{ABC}"), "{ABC}");
}

TEST_F(UninstallOperationTest, CallingRules) {
  auto callback = std::make_shared<ValueCallback>();
  // The string "true" where VT_BOOL is declared fails the type check before any handler runs.
  EXPECT_EQ(Call("removeProgram", {S("n"), S("true"), S(kCode), F(callback)}),
            platform::DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Call("repairProgram", {S("n"), S(kCode)}), platform::DISP_E_BADPARAMCOUNT);
  // A property-get flag on a method entry is refused.
  EXPECT_EQ(Call("setUninstallRegistryFromStub", {S(kCode), B(true)}, nullptr,
                 platform::DISPATCH_METHOD | platform::DISPATCH_PROPERTYGET),
            platform::DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call("isUninstallModeLaunch", {I(1)}), platform::DISP_E_BADPARAMCOUNT);
  // No rejected call may reach the page's callback.
  EXPECT_TRUE(callback->values().empty());
}

}  // namespace
}  // namespace launchweave::workflow::testing
