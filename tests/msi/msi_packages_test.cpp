// Packages with the table patterns of real-world ones, installed into a fake machine: shared
// components, launch conditions, features, custom actions, duplicate targets, shortcuts and the
// other tables around a product, per-user packages, file hashes, repair from the source.
#include <gmock/gmock.h>

#include <cstdio>

#include "msi/install_record.h"
#include "msi/msi.h"
#include "msi_test_support.h"

namespace launchweave::msi::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using Files = std::vector<std::string>;

// Fixture over FakeMachine that drives the installer API directly. Install and Configure turn on
// verbose logging into Log() before their call, so the log checks in the tests read that run's
// messages. Remove enables no log of its own.
class MsiPackagesTest : public FakeMachine {
 protected:
  // Returns the installer's result code for the package, such as kSuccess or kInstallFailure, so
  // tests can compare it directly.
  uint32_t Install(const fs::path& package, const std::string& command_line = "") {
    MsiEnableLog(0x1FDF | kLogModeVerbose, Log().string(), 0);
    return MsiInstallProduct(package.string(), command_line);
  }
  // Removes an installed product by code by asking for its state to become absent at the default
  // install level.
  uint32_t Remove(const std::string& code) {
    return MsiConfigureProduct(code, kInstallLevelDefault, kInstallStateAbsent);
  }
  // Maintenance on an installed product: the state stays at default, so only properties on the
  // command line, such as ADDLOCAL or REMOVE, change which features are present.
  uint32_t Configure(const std::string& code, const std::string& command_line) {
    MsiEnableLog(0x1FDF | kLogModeVerbose, Log().string(), 0);
    return MsiConfigureProductEx(code, kInstallLevelDefault, kInstallStateDefault, command_line);
  }
  // The files (not folders) under a folder.
  Files FilesIn(const fs::path& folder) {
    // Tree gives paths relative to the folder, nested ones included (for example "shared
    // data/guide.txt"), so each entry is joined back to the folder before the file check.
    Files files;
    for (const auto& entry : Tree(folder)) {
      // Folders are dropped, so an empty folder left behind does not show up here. The expected
      // lists in the tests are ordered, so they rely on the order Tree returns.
      if (fs::is_regular_file(folder / entry)) files.push_back(entry);
    }
    return files;
  }
  // Machine-wide Programs folder under the fake root, where the shortcut test looks for its
  // desktop entries.
  fs::path StartMenu() const {
    return root_ / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  }
};

// Two products share components in one folder. The loop runs twice so that each product is removed
// before the other once.
TEST_F(MsiPackagesTest, SharedComponentsSurviveTheRemovalOfOneProduct) {
  const std::string maps = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E9A00}";
  const std::string tiles = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E9B00}";
  const fs::path dir = ProgramFiles() / "Brelloc" / "Shared Runtime";
  const fs::path zlib = dir / "bin" / "zlib1.dll";
  // Each pass must start from an empty machine, and the assertion at the end of the loop body
  // guarantees that.
  for (const std::string& last_removed : {tiles, maps}) {
    SCOPED_TRACE(last_removed);
    ASSERT_EQ(Install(kFixtures / "shared_maps.msi"), kSuccess);
    ASSERT_EQ(Install(kFixtures / "shared_tiles.msi"), kSuccess);
    ASSERT_EQ(ReadFile(zlib), ReadFile(kFixtures / "library" / "bin" / "zlib1.dll"));
    // first always equals last_removed, and other is the product still installed. For example, on
    // the pass for tiles, first is tiles and other is maps.
    const std::string& first = last_removed == tiles ? tiles : maps;
    const std::string& other = first == tiles ? maps : tiles;
    ASSERT_EQ(Remove(first), kSuccess);
    // The other product's files stay, the shared ones with them; the removed one's own go.
    EXPECT_EQ(ReadFile(zlib), ReadFile(kFixtures / "library" / "bin" / "zlib1.dll"));
    EXPECT_TRUE(fs::exists(dir / "bin" / "libwinpthread-1.dll"));
    // maps.txt belongs to the maps product, so it exists only when tiles was removed first. The
    // next line is the mirror case.
    EXPECT_EQ(fs::exists(dir / "maps.txt"), first == tiles);
    EXPECT_EQ(fs::exists(dir / "tiles.txt"), first == maps);
    // Only the removed product loses its registration.
    EXPECT_TRUE(Registered(other));
    EXPECT_FALSE(Registered(first));
    // A repair of the remaining product finds everything in place.
    EXPECT_EQ(MsiReinstallProduct(other), kSuccess);
    ASSERT_EQ(Remove(other), kSuccess);
    // Once both products are gone, the shared folder goes entirely, so the shared components are
    // not left behind for a third owner.
    EXPECT_FALSE(fs::exists(ProgramFiles() / "Brelloc"));
  }
}

// Each case edits product.msi with SQL, installs it, and checks the result code and a log line.
// Conditions that cannot be parsed must stop the install rather than count as true or false.
TEST_F(MsiPackagesTest, ConditionsThatAreNotConditionsFailClosed) {
  const fs::path base = kFixtures / "product.msi";
  // sql holds the edits applied to the base package, code is the expected result, and log is a
  // substring the log must contain.
  struct Case {
    const char* name;
    std::vector<std::string> sql;
    std::string command_line;
    uint32_t code;
    std::string log;
  };
  // The first two cases share one multi-line condition and differ only in whether ALLOWED is set
  // on the command line. This shows that the CR/LF breaks inside it are read as whitespace.
  const Case cases[] = {
      {"multi-line launch condition, false",
       {"INSERT INTO `LaunchCondition` (`Condition`, `Description`) VALUES "
        "('VersionNT >= 601\r\nAND\r\n   ALLOWED', 'Quillmap needs ALLOWED.')"},
       "",
       kInstallFailure,
       "launch condition failed: Quillmap needs ALLOWED."},
      {"multi-line launch condition, true",
       {"INSERT INTO `LaunchCondition` (`Condition`, `Description`) VALUES "
        "('VersionNT >= 601\r\nAND\r\n   ALLOWED', 'Quillmap needs ALLOWED.')"},
       "ALLOWED=1",
       kSuccess,
       "Launch conditions hold"},
      {"unparseable launch condition",
       {"INSERT INTO `LaunchCondition` (`Condition`, `Description`) VALUES "
        "('VersionNT >=\n AND (Privileged', 'Never shown')"},
       "",
       kInstallFailure,
       "the launch condition cannot be evaluated: VersionNT >=\n AND (Privileged"},
      {"unparseable sequence condition",
       {"UPDATE `InstallExecuteSequence` SET `Condition` = 'NOT (Installed' WHERE `Action` = "
        "'InstallFiles'"},
       "",
       kInstallFailure,
       "the condition of action InstallFiles cannot be evaluated: NOT (Installed"},
      {"unparseable component condition",
       {"UPDATE `Component` SET `Condition` = 'VersionNT64 ~' WHERE `Component` = 'Tools'"},
       "",
       kInstallFailure,
       "the condition of component Tools cannot be evaluated: VersionNT64 ~"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case its own folder, so the edited packages do not overwrite one
    // another.
    fs::path package = Work() / ("case" + std::to_string(n++)) / "p.msi";
    EditPackage(base, package, c.sql);
    EXPECT_EQ(Install(package, c.command_line), c.code);
    EXPECT_THAT(ReadFile(Log()), HasSubstr(c.log));
    // Only a successful install is registered and needs removing. The code is product.msi's
    // product code.
    if (c.code == kSuccess) {
      ASSERT_EQ(Remove("{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1A00}"), kSuccess);
    }
    // Checked for every case: a failed install leaves no folder and no registration, just like a
    // successful one after removal.
    EXPECT_FALSE(fs::exists(ProgramFiles() / "Brelloc"));
    EXPECT_FALSE(Registered("{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1A00}"));
  }
}

// Product code of features.msi, used both by the API helpers and on lw-msiexec command lines.
constexpr const char* kFeaturesCode = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E2A00}";

// Feature-selection tests on a copy of features.msi that has an added Condition table.
class MsiFeaturesTest : public MsiPackagesTest {
 protected:
  void SetUp() override {
    MsiPackagesTest::SetUp();
    // Only now is the machine's root known: a path made before would be relative to the current
    // folder, shared by every test process running at the same time.
    package_ = Work() / "features.msi";
    // wixl writes no Condition table: the row that disables Extras comes here.
    EditPackage(kFixtures / "features.msi", package_,
                {"CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, "
                 "`Condition` CHAR(255) PRIMARY KEY `Feature_`, `Level`)",
                 "INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) VALUES "
                 "('Extras', 0, 'NOEXTRAS')"});
  }
  // Files now present in the product's folder, relative to it.
  Files Installed() { return FilesIn(ProgramFiles() / "Quillmap Features"); }
  // Checks whether the Docs registry value exists in the 64-bit view. The tests expect it exactly
  // when guide.txt is installed, which ties it to the Docs feature.
  bool DocsValue() {
    return Value(RegRoot::kLocalMachine, RegView::k64, "SOFTWARE\\Brelloc\\Quillmap Features",
                 "Docs")
        .has_value();
  }

  // The edited package, rebuilt in the machine's work folder by each SetUp.
  fs::path package_;
};

TEST_F(MsiFeaturesTest, InstallsExactlyTheSelectedFeatures) {
  struct Case {
    std::string command_line;
    Files files;
  };
  // The default gives four files without guide.txt, and INSTALLLEVEL=2 adds guide.txt. readme.txt
  // appears for Docs alone, Plugins alone and the default, so more than one feature ships it.
  const Case cases[] = {
      {"", {"extra.txt", "main.sh", "plugin.txt", "readme.txt"}},
      {"INSTALLLEVEL=2", {"extra.txt", "guide.txt", "main.sh", "plugin.txt", "readme.txt"}},
      {"ADDLOCAL=Docs", {"guide.txt", "readme.txt"}},
      {"ADDLOCAL=Plugins", {"main.sh", "plugin.txt", "readme.txt"}},  // a child brings its parent
      {"ADDLOCAL=ALL REMOVE=Plugins", {"extra.txt", "guide.txt", "main.sh", "readme.txt"}},
      {"NOEXTRAS=1", {"main.sh", "plugin.txt", "readme.txt"}},  // the Condition table's Level 0
      {"ADDLOCAL=Old,Docs", {"guide.txt", "readme.txt"}},       // Level 0 never installs
  };
  // Each case installs and then removes the product, so the next case starts from a machine
  // without it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_line);
    ASSERT_EQ(Install(package_, c.command_line), kSuccess);
    EXPECT_EQ(Installed(), c.files);
    // The expected presence of the Docs value is derived from the case's file list rather than
    // stated separately.
    bool docs = std::find(c.files.begin(), c.files.end(), "guide.txt") != c.files.end();
    EXPECT_EQ(DocsValue(), docs);
    ASSERT_EQ(Remove(kFeaturesCode), kSuccess);
    EXPECT_FALSE(fs::exists(ProgramFiles() / "Quillmap Features"));
  }
}

// Installs with the defaults, then adds, removes and repairs features on the installed product,
// and finally uninstalls through lw-msiexec.
TEST_F(MsiFeaturesTest, MaintenanceAddsAndRemovesFeatures) {
  ASSERT_EQ(Install(package_), kSuccess);
  EXPECT_EQ(Installed(), (Files{"extra.txt", "main.sh", "plugin.txt", "readme.txt"}));
  // Through lw-msiexec, as a user would: /i with the product code and the feature lists.
  ASSERT_EQ(RunMsiexec(std::string("/i ") + kFeaturesCode + " ADDLOCAL=Docs /qn"), kSuccess);
  // Adding Docs brings only guide.txt; the files already installed stay.
  EXPECT_EQ(Installed(), (Files{"extra.txt", "guide.txt", "main.sh", "plugin.txt", "readme.txt"}));
  EXPECT_TRUE(DocsValue());
  // Both features go in one call; the list is comma-separated.
  ASSERT_EQ(Configure(kFeaturesCode, "REMOVE=Plugins,Docs"), kSuccess);
  // The read me belongs to Main too: it stays.
  EXPECT_EQ(Installed(), (Files{"extra.txt", "main.sh", "readme.txt"}));
  EXPECT_FALSE(DocsValue());
  // A repair keeps the features as they are now.
  fs::remove(ProgramFiles() / "Quillmap Features" / "main.sh");
  // The repair restores the deleted main.sh but does not bring back the removed Plugins or Docs
  // features.
  ASSERT_EQ(MsiReinstallProduct(kFeaturesCode), kSuccess);
  EXPECT_EQ(Installed(), (Files{"extra.txt", "main.sh", "readme.txt"}));
  // The log names the features the repair keeps, which are exactly the ones left after the
  // removal.
  EXPECT_THAT(ReadFile(Log()), HasSubstr("Features to install: Extras, Main"));
  // REMOVE=ALL passed with /i uninstalls the product fully, folder and registration alike.
  ASSERT_EQ(RunMsiexec(std::string("/i ") + kFeaturesCode + " REMOVE=ALL /qn"), kSuccess);
  EXPECT_FALSE(fs::exists(ProgramFiles() / "Quillmap Features"));
  EXPECT_FALSE(Registered(kFeaturesCode));
}

// Product code of setup_project.msi, used for removal and registration checks.
constexpr const char* kSetupCode = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E3A00}";

// Adds custom actions that wixl cannot write to setup_project.msi. It checks that data-only
// actions take effect and that DLL actions are reported in the log instead of run.
TEST_F(MsiPackagesTest, DataOnlyCustomActionsRunAndCodeIsReported) {
  fs::path package = Work() / "setup.msi";
  // The actions wixl cannot write: a set-directory after costing, code in both scripts, an error.
  EditPackage(
      kFixtures / "setup_project.msi", package,
      {"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetDataDir', "
       "35, 'DataDir', '[TARGETDIR]shared data')",
       "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('CheckLicense', "
       "1, 'LicenseDll', 'Check')",
       "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('Telemetry', "
       "1089, 'TelemetryDll', 'Send')",
       "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES "
       "('RegisterPlugin', 1025, 'PluginDll', 'Register')",
       "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('BlockOld', 19, "
       "'', '[ProductName] cannot be installed here.')",
       "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES "
       "('SetDataDir', '', 1001)",
       "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES "
       "('CheckLicense', '', 1002)",
       "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES "
       "('Telemetry', '', 4001)",
       "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES "
       "('RegisterPlugin', 'FAILDEFERRED', 4002)",
       "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES "
       "('BlockOld', 'BLOCK', 1003)"});
  // The install folder this test expects once the package's own set-property action has moved
  // TARGETDIR.
  const fs::path setup_dir = ProgramFiles() / "Brelloc" / "Quillmap Setup";
  const std::string key = "SOFTWARE\\Brelloc\\Quillmap Setup";

  // The set-property action moves TARGETDIR under Manufacturer and ProductName, the
  // set-directory one moves the data folder, and the value of CHANNEL reaches the registry.
  ASSERT_EQ(Install(package), kSuccess);
  // "shared data" comes from SetDataDir's target "[TARGETDIR]shared data", so the data folder is a
  // subfolder of the moved TARGETDIR.
  EXPECT_EQ(FilesIn(setup_dir), (Files{"readme.txt", "shared data/guide.txt"}));
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k32, key, "Channel"), "24.1.0-stable");
  // A folder property resolves with a trailing "/", so the Folder value is the install folder plus
  // "/".
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k32, key, "Folder"), setup_dir.string() + "/");
  std::string log = ReadFile(Log());
  // CheckLicense and Telemetry carry no condition, so they are reached. Being DLL actions, each is
  // skipped with a warning, and the install still succeeds.
  EXPECT_THAT(log, HasSubstr("Warning: custom action CheckLicense (type 1, DLL) cannot run on "
                             "this system; skipped"));
  EXPECT_THAT(log, HasSubstr("Warning: custom action Telemetry (type 1089, DLL) cannot run"));
  // RegisterPlugin runs only when FAILDEFERRED is set, so here its skip is logged as a false
  // condition.
  EXPECT_THAT(log, HasSubstr("Skipping action: RegisterPlugin (condition is false)"));
  ASSERT_EQ(Remove(kSetupCode), kSuccess);
  EXPECT_FALSE(fs::exists(ProgramFiles() / "Brelloc"));

  struct Failing {
    std::string command_line;
    std::string log;
  };
  // With FAILDEFERRED set, RegisterPlugin's skip becomes a failure, because it sits in the
  // deferred script. With BLOCK set, BlockOld ends the install with its formatted message, in
  // which [ProductName] becomes Quillmap Setup.
  const Failing failing[] = {
      {"FAILDEFERRED=1",
       "custom action RegisterPlugin (type 1025, DLL) runs in the deferred script and cannot run "
       "on this system"},
      {"BLOCK=1", "Quillmap Setup cannot be installed here."},
  };
  // Each failing run must leave no folder and no registration behind.
  for (const auto& f : failing) {
    SCOPED_TRACE(f.command_line);
    EXPECT_EQ(Install(package, f.command_line), kInstallFailure);
    EXPECT_THAT(ReadFile(Log()), HasSubstr(f.log));
    EXPECT_FALSE(fs::exists(ProgramFiles() / "Brelloc"));
    EXPECT_FALSE(Registered(kSetupCode));
  }

  // A folder on the command line wins over the action (its condition is TARGETDIR="").
  fs::path chosen = root_ / "Chosen";
  // The folder is passed as a quoted property value on the command line.
  ASSERT_EQ(Install(package, "TARGETDIR=\"" + chosen.string() + "\""), kSuccess);
  // The same layout, data subfolder included, appears under the chosen folder instead of under
  // Brelloc.
  EXPECT_EQ(FilesIn(chosen), (Files{"readme.txt", "shared data/guide.txt"}));
  ASSERT_EQ(Remove(kSetupCode), kSuccess);
  EXPECT_FALSE(fs::exists(chosen));
}

// The GTK runtime package ships gschema.dtd from two components. The install must still succeed,
// write the file once with the library's content, and remove everything again.
TEST_F(MsiPackagesTest, TheGtkRuntimeWithADuplicateTargetInstalls) {
  const std::string code = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E4A00}";
  ASSERT_EQ(Install(kFixtures / "gtk_runtime.msi"), kSuccess);
  fs::path dtd = ProgramFiles() / "GTK Runtime" / "share" / "glib-2.0" / "schemas" / "gschema.dtd";
  EXPECT_EQ(ReadFile(dtd),
            ReadFile(kFixtures / "library" / "share" / "glib-2.0" / "schemas" / "gschema.dtd"));
  // The log notes the duplicate target and how many components ship it.
  EXPECT_THAT(ReadFile(Log()), HasSubstr("gschema.dtd is shipped by 2 components"));
  // More than 500 files, so the whole runtime is installed and not just the duplicated file.
  EXPECT_GT(FilesIn(ProgramFiles() / "GTK Runtime").size(), 500u);
  ASSERT_EQ(Remove(code), kSuccess);
  // Nothing at all is left under ProgramFiles after removal.
  EXPECT_THAT(Tree(ProgramFiles()), IsEmpty());
}

TEST_F(MsiPackagesTest, AnUnopenableLogGives1622AndChangesNothing) {
  // The log's folder does not exist, so the log cannot be opened. The install returns
  // kInstallLogFailure before touching the machine.
  MsiEnableLog(0x1FDF, (root_ / "no such folder" / "install.log").string(), 0);
  EXPECT_EQ(MsiInstallProduct((kFixtures / "product.msi").string(), ""), kInstallLogFailure);
  EXPECT_FALSE(fs::exists(ProgramFiles()));
  // Logging is switched off here, so the lw-msiexec run below depends only on its own /l*v option.
  MsiEnableLog(0, "", 0);
  EXPECT_EQ(RunMsiexec("/i \"" + (kFixtures / "product.msi").string() + "\" /qn /l*v \"" +
                       (root_ / "missing" / "x.log").string() + "\""),
            kInstallLogFailure);
  EXPECT_FALSE(fs::exists(ProgramFiles()));
  // The log's missing folder is not created either.
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

// Product code of desktop.msi, which also names its per-product folder of icons.
constexpr const char* kDesktopCode = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E5A00}";

// Adds IniFile, Environment and RemoveFile rows to desktop.msi. The expected results show what
// each row does: Home is written into a new section, maps is appended to an existing list, PATH
// gains an entry after its old value, QM_HOME goes to the user's environment, *.old files go at
// install and *.log files at removal.
TEST_F(MsiPackagesTest, ShortcutsFoldersIniEntriesEnvironmentAndEntryAroundAProduct) {
  fs::path package = Work() / "desktop.msi";
  EditPackage(
      kFixtures / "desktop.msi", package,
      {"CREATE TABLE `IniFile` (`IniFile` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL, "
       "`DirProperty` CHAR(72), `Section` CHAR(96) NOT NULL, `Key` CHAR(128) NOT NULL, `Value` "
       "CHAR(255) NOT NULL, `Action` SHORT NOT NULL, `Component_` CHAR(72) NOT NULL PRIMARY KEY "
       "`IniFile`)",
       "INSERT INTO `IniFile` (`IniFile`, `FileName`, `DirProperty`, `Section`, `Key`, `Value`, "
       "`Action`, `Component_`) VALUES ('Home', 'QUILLMAP.INI|quillmap.ini', '', 'Paths', "
       "'Home', '[INSTALLDIR]', 0, 'Main')",
       "INSERT INTO `IniFile` (`IniFile`, `FileName`, `DirProperty`, `Section`, `Key`, `Value`, "
       "`Action`, `Component_`) VALUES ('Plugin', 'quillmap.ini', '', 'Plugins', 'List', 'maps', "
       "3, 'Main')",
       "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL, "
       "`Value` CHAR(255), `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)",
       "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES "
       "('Path', '=-*PATH', '[~];[INSTALLDIR]bin', 'Main')",
       "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES "
       "('Home', 'QM_HOME', '[INSTALLDIR]', 'Main')",
       "INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, "
       "`InstallMode`) VALUES ('Stale', 'Main', '*.old', 'INSTALLDIR', 1)",
       "INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, "
       "`InstallMode`) VALUES ('Logs', 'Data', '*.log', 'DataDir', 2)"});
  const fs::path dir = ProgramFiles() / "Brelloc" / "Quillmap Desktop";
  // The ini file lives in the fake Windows folder, because the IniFile rows give no DirProperty.
  const fs::path ini = root_ / "Windows" / "quillmap.ini";
  const std::string environment =
      "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  // A list with an existing entry is written first, so that both the append and its undo on
  // removal can be seen.
  WriteFile(ini, "[Plugins]\nList=core\n");
  // A stale file is placed before the install, so the *.old RemoveFile row has something to
  // delete.
  WriteFile(dir / "stale.old", "from an earlier life");
  // PATH is seeded as an expandable string, so the [~] in the Environment row stands for this old
  // value.
  ASSERT_EQ(Hive()->SetValue(RegRoot::kLocalMachine, environment, RegView::k64, "PATH",
                             kRegExpandSz, RegStringData("/usr/bin")),
            kErrorSuccess);

  ASSERT_EQ(Install(package), kSuccess);
  // Shortcuts become desktop entries in the machine's Start Menu and on the desktop.
  std::string menu = ReadFile(StartMenu() / "Brelloc" / "Quillmap Desktop.desktop");
  // The shortcut icon is extracted into the product's own folder, named by its product code.
  fs::path icon = ProductFolder(kDesktopCode) / "icons" / "quillmap.ico";
  EXPECT_THAT(menu, HasSubstr("Type=Application\nName=Quillmap Desktop\nComment=Maps for everyone\n"
                              "Exec=\"" +
                              (dir / "quillmap.sh").string() + "\"\n"));
  EXPECT_THAT(menu, HasSubstr("Path=" + dir.string() + "\n"));
  EXPECT_THAT(menu, HasSubstr("Icon=" + icon.string() + "\n"));
  EXPECT_EQ(ReadFile(icon), ReadFile(kSources / "quillmap.ico"));
  // A shortcut with arguments: the target is quoted, and the argument containing a space keeps its
  // own quotes.
  EXPECT_THAT(ReadFile(root_ / "Desktop" / "Quillmap Read Me.desktop"),
              HasSubstr("Exec=\"" + (dir / "readme.txt").string() + "\" --page \"first page\"\n"));
  // Desktop entries are written with the owner's execute bit set.
  EXPECT_EQ(fs::status(StartMenu() / "Brelloc" / "Quillmap Desktop.desktop").permissions() &
                fs::perms::owner_exec,
            fs::perms::owner_exec);
  // An empty folder of its own, the stale file gone, the .ini entries, the environment.
  EXPECT_TRUE(fs::is_directory(dir / "data"));
  // The stale.old file placed before the install is gone.
  EXPECT_FALSE(fs::exists(dir / "stale.old"));
  // List gains ",maps" after core. A new [Paths] section follows a blank line, and Home holds the
  // install folder with a trailing "/".
  EXPECT_EQ(ReadFile(ini), "[Plugins]\nList=core,maps\n\n[Paths]\nHome=" + dir.string() + "/\n");
  // The new entry is appended after the existing value, separated by a semicolon.
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, environment, "PATH"),
            "/usr/bin;" + dir.string() + "/bin");
  // QM_HOME is written to the user's environment, not the machine's.
  EXPECT_EQ(Text(RegRoot::kCurrentUser, RegView::k64, "Environment", "QM_HOME"),
            dir.string() + "/");
  // The Add/Remove Programs properties.
  std::string entry = kUninstall + std::string(kDesktopCode);
  // NoModify is stored as a DWORD with the value 1.
  auto no_modify = Value(RegRoot::kLocalMachine, RegView::k64, entry, "NoModify");
  ASSERT_TRUE(no_modify);
  EXPECT_EQ(no_modify->data, RegDwordData(1));
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, entry, "HelpLink"),
            "https://brelloc.example/help");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, entry, "URLInfoAbout"),
            "https://brelloc.example/quillmap");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, entry, "Contact"), "Brelloc Support");
  // DisplayIcon points at the same extracted icon that the shortcut uses.
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, entry, "DisplayIcon"), icon.string());
  // No NoRepair value is written, so a repair stays offered.
  EXPECT_FALSE(Value(RegRoot::kLocalMachine, RegView::k64, entry, "NoRepair"));

  // A log the product itself wrote. Only the *.log RemoveFile row, which acts at removal, lets the
  // data folder go.
  WriteFile(dir / "data" / "run.log", "a log the product wrote");
  ASSERT_EQ(Remove(kDesktopCode), kSuccess);
  // On failure the message prints the whole fake machine's tree to show what was left.
  EXPECT_FALSE(fs::exists(ProgramFiles() / "Brelloc")) << ::testing::PrintToString(Tree(root_));
  EXPECT_FALSE(fs::exists(root_ / "ProgramData"));
  EXPECT_FALSE(fs::exists(root_ / "Desktop"));
  EXPECT_FALSE(fs::exists(ProductFolder(kDesktopCode)));
  // The removal undoes both ini rows: maps leaves the list, and the [Paths] section disappears.
  EXPECT_EQ(ReadFile(ini), "[Plugins]\nList=core\n");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, environment, "PATH"), "/usr/bin");
  EXPECT_FALSE(Value(RegRoot::kCurrentUser, RegView::k64, "Environment", "QM_HOME"));
}

// A per-user package installs under the user's folders and Start Menu. It registers, uninstall
// entry included, only under HKCU, never in either HKLM view.
TEST_F(MsiPackagesTest, PerUserPackageInstallsIntoTheUsersFoldersAndRegistersUnderHKCU) {
  const std::string code = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E6A00}";
  // The log is printed if the install fails.
  ASSERT_EQ(Install(kFixtures / "per_user.msi"), kSuccess) << ReadFile(Log());
  fs::path dir = root_ / "home" / ".local" / "share" / "Quillmap Personal";
  EXPECT_EQ(ReadFile(dir / "quillmap.sh"), ReadFile(kSources / "quillmap.sh"));
  EXPECT_EQ(
      Text(RegRoot::kCurrentUser, RegView::k64, "Software\\Brelloc\\Quillmap Personal", "Home"),
      dir.string() + "/");
  std::string entry = kUninstall + code;
  EXPECT_EQ(Text(RegRoot::kCurrentUser, RegView::k64, entry, "DisplayName"), "Quillmap Personal");
  EXPECT_FALSE(KeyExists(RegRoot::kLocalMachine, RegView::k64, entry));
  EXPECT_FALSE(KeyExists(RegRoot::kLocalMachine, RegView::k32, entry));
  fs::path menu = root_ / "home" / ".config" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  EXPECT_THAT(ReadFile(menu / "Quillmap Personal.desktop"), HasSubstr("Name=Quillmap Personal\n"));
  EXPECT_EQ(RunMsiexec("/x " + code + " /qn"), kSuccess);
  // After /x nothing is left anywhere under the fake home folder.
  EXPECT_THAT(Tree(root_ / "home"), IsEmpty());
  EXPECT_FALSE(KeyExists(RegRoot::kCurrentUser, RegView::k64, entry));
}

TEST_F(MsiPackagesTest, FileHashCatchesACabinetWhoseChecksumsWereFooled) {
  // The same sizes and valid cabinet checksums, one byte changed: only MsiFileHash tells.
  fs::path dir = Work() / "tampered";
  fs::create_directories(dir);
  fs::copy_file(kFixtures / "ext" / "product_ext.msi", dir / "product_ext.msi");
  fs::copy_file(kFixtures / "tampered" / "product.cab", dir / "product.cab");
  // The hash mismatch fails the whole install.
  EXPECT_EQ(Install(dir / "product_ext.msi"), kInstallFailure);
  EXPECT_THAT(ReadFile(Log()),
              HasSubstr("the file readme_txt (readme.txt) does not match its hash"));
  EXPECT_FALSE(fs::exists(ProgramFiles() / "Brelloc"));
  // A failed install leaves no installer files behind either.
  EXPECT_THAT(InstallerLeftovers(), IsEmpty());
}

// Installs from a media folder with an external cabinet, then repairs a deleted file. The repair
// must go back to that folder, and fails cleanly when the folder has moved.
TEST_F(MsiPackagesTest, RepairFindsAnExternalCabinetAtTheSourceItWasInstalledFrom) {
  const std::string code = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1E00}";
  fs::path source = Work() / "media";
  fs::create_directories(source);
  fs::copy_file(kFixtures / "ext" / "product_ext.msi", source / "product_ext.msi");
  fs::copy_file(kFixtures / "ext" / "product.cab", source / "product.cab");
  ASSERT_EQ(RunMsiexec("/i \"" + (source / "product_ext.msi").string() + "\" /qn"), kSuccess);
  fs::path tool = ProgramFiles() / "Brelloc" / "Quillmap" / "bin" / "tool.dat";
  // The file is deleted, so the repair has to read it from the cabinet at the source.
  fs::remove(tool);
  ASSERT_EQ(RunMsiexec("/f " + code + " /qn"), kSuccess);
  EXPECT_EQ(ReadFile(tool), ReadFile(kFixtures / "tool.dat"));
  // The source folder is recorded with a trailing "/" as InstallSource in the uninstall entry.
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, kUninstall + code, "InstallSource"),
            source.string() + "/");
  // Without the source the repair asks for it, and changes nothing.
  fs::rename(source, Work() / "elsewhere");
  fs::remove(tool);
  // With the source moved away, the repair returns kInstallSourceAbsent. The log names the cabinet
  // and the old source folder.
  EXPECT_EQ(RunMsiexec("/f " + code + " /qn /l*v \"" + Log().string() + "\""),
            kInstallSourceAbsent);
  EXPECT_THAT(ReadFile(Log()), HasSubstr("the installation source is needed: the cabinet "
                                         "product.cab cannot be read from " +
                                         source.string()));
  EXPECT_FALSE(fs::exists(tool));
  // The failed repair leaves the product registered and the file still missing.
  EXPECT_TRUE(Registered(code));
  // Once the folder is back at its recorded path, the same repair succeeds.
  fs::rename(Work() / "elsewhere", source);
  EXPECT_EQ(RunMsiexec("/f " + code + " /qn"), kSuccess);
  EXPECT_TRUE(fs::exists(tool));
  EXPECT_EQ(RunMsiexec("/x " + code + " /qn"), kSuccess);
}

// Adds one AppSearch row. The verbose log must name the tables the engine skips and leave out
// those it handles, such as Registry and MsiFileHash.
TEST_F(MsiPackagesTest, TablesTheEngineDoesNotImplementAreNamedInTheVerboseLog) {
  fs::path package = Work() / "search.msi";
  EditPackage(kFixtures / "product.msi", package,
              {"INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('OLDDIR', 'OldSig')"});
  ASSERT_EQ(Install(package), kSuccess);
  std::string log = ReadFile(Log());
  EXPECT_THAT(log, HasSubstr("Skipped table AppSearch (1 rows): not implemented by this engine"));
  // The UI sequence's row count depends on the package, so the line is checked as two pieces
  // around the number.
  EXPECT_THAT(log, HasSubstr("Skipped table InstallUISequence ("));
  EXPECT_THAT(log, HasSubstr("rows): this engine shows no dialogs"));
  EXPECT_THAT(log, Not(HasSubstr("Skipped table Registry")));
  EXPECT_THAT(log, Not(HasSubstr("Skipped table MsiFileHash")));
}

// Runs lw-msiexec through the shell with each help spelling, discarding stderr. Each must print
// the usage text and exit with status 0.
TEST_F(MsiPackagesTest, MsiexecPrintsItsUsage) {
  for (const char* option : {"/?", "/help", "--help", "-?"}) {
    SCOPED_TRACE(option);
    std::string command = std::string(LW_MSIEXEC) + " " + option + " 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[4096];
    // Reads until fread returns 0, so output of any length is collected.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    // pclose returns the command's exit status, which must be 0 for a help request.
    EXPECT_EQ(pclose(out), 0);
    EXPECT_THAT(text, HasSubstr("Install Options"));
    EXPECT_THAT(text, HasSubstr("</uninstall | /x> <ProductCode>"));
    EXPECT_THAT(text, HasSubstr("/l[i|w|e|a|r|u|c|m|o|p|v|x|+|!|*] <LogFile>"));
  }
  // An unknown option gives kInvalidCommandLine instead of a usage exit.
  EXPECT_EQ(RunMsiexec("/bogus"), kInvalidCommandLine);
}

}  // namespace
}  // namespace launchweave::msi::testing
