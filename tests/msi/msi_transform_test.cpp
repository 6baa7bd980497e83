// Transforms made by lw-publish and applied by the engine: a language transform changes what is
// installed, several apply in order, a repair applies them again, a transform for another
// package or a damaged one gives 1624, and the publisher refuses bad input without writing.
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "msi/install_record.h"
#include "msi/msi.h"
#include "msi_test_support.h"

namespace launchweave::msi::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Product code of the localized fixtures; the foreign-transform case expects this code in its log
// text.
constexpr const char* kLocalizedCode = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E7A00}";
// Key under which the localized fixtures write their UiLanguage value.
constexpr const char* kLocalizedKey = "SOFTWARE\\Brelloc\\Quillmap Localized";

// A tmpfs mounted for a test, made read-only once filled (as install media are); unmounted on
// destruction.
class ReadOnlyMedia {
 public:
  // A failed mount is recorded in error_ rather than asserted, so the test can skip when it lacks
  // the privilege.
  explicit ReadOnlyMedia(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  // MNT_DETACH lets the unmount succeed even while files are still open. As a local in the test
  // body, the object is destroyed before TearDown removes the root, which a mounted read-only
  // tmpfs would block.
  ~ReadOnlyMedia() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder twice.
  ReadOnlyMedia(const ReadOnlyMedia&) = delete;
  ReadOnlyMedia& operator=(const ReadOnlyMedia&) = delete;
  // MS_REMOUNT changes the flags of the existing mount and keeps its contents, so it must come
  // after the files are copied in; writes fail from then on.
  bool MakeReadOnly() {
    if (mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) == 0) {
      return true;
    }
    error_ = std::strerror(errno);
    return false;
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string error_;
};

class MsiTransformTest : public FakeMachine {
 protected:
  // Runs "lw-publish transform" with args appended. The cases below expect status 0 on success, 1
  // for unreadable input or output and 2 for usage errors.
  int Publish(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"lw-publish", "transform"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(LW_PUBLISH, argv);
  }
  uint32_t Install(const fs::path& package, const std::string& command_line) {
    // Each in-process install logs verbosely to Log(), so the tests can read the failure reasons
    // with ReadFile(Log()).
    MsiEnableLog(0x1FDF | kLogModeVerbose, Log().string(), 0);
    // Runs in this process, unlike RunMsiexec, which starts a child.
    return MsiInstallProduct(package.string(), command_line);
  }
  fs::path StartMenu() const {
    return root_ / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  }
};

TEST_F(MsiTransformTest, ALanguageTransformChangesTheInstalledProduct) {
  fs::path mst = Work() / "1031.mst";
  // Arguments are the base package, the target package and the output: a transform from the 1033
  // package to the 1031 one.
  ASSERT_EQ(Publish({(kFixtures / "localized_1033.msi").string(),
                     (kFixtures / "localized_1031.msi").string(), mst.string()}),
            0);
  // Written under a temporary name and renamed: nothing else is left beside it.
  EXPECT_EQ(Tree(Work()), std::vector<std::string>{"1031.mst"});

  // The path is quoted so that spaces in it stay one property value.
  ASSERT_EQ(Install(kFixtures / "localized_1033.msi", "TRANSFORMS=\"" + mst.string() + "\""),
            kSuccess);
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, kLocalizedKey, "UiLanguage"),
            "Deutsch für Kartenzeichner");
  fs::path entry = StartMenu() / "Quillmap Karten öffnen.desktop";
  EXPECT_THAT(ReadFile(entry), HasSubstr("Name=Quillmap Karten öffnen\n"));
  // The English shortcut is replaced by the German one, not added beside it.
  EXPECT_FALSE(fs::exists(StartMenu() / "Quillmap Maps.desktop"));
  auto language = Value(RegRoot::kLocalMachine, RegView::k64,
                        kUninstall + std::string(kLocalizedCode), "Language");
  ASSERT_TRUE(language);
  EXPECT_EQ(language->data, RegDwordData(1031));

  // The transform is kept: a repair applies it again after the source copy is gone.
  fs::remove(mst);
  // The installed shortcut and registry value are removed, so only a repair that reapplies the
  // kept transform can bring them back.
  fs::remove(entry);
  Hive()->DeleteValue(RegRoot::kLocalMachine, kLocalizedKey, RegView::k64, "UiLanguage");
  ASSERT_EQ(MsiReinstallProduct(kLocalizedCode), kSuccess);
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, kLocalizedKey, "UiLanguage"),
            "Deutsch für Kartenzeichner");
  // Setting the product absent uninstalls it; the whole ProgramData tree and the product folder
  // must be gone afterwards.
  ASSERT_EQ(MsiConfigureProduct(kLocalizedCode, kInstallLevelDefault, kInstallStateAbsent),
            kSuccess);
  EXPECT_FALSE(fs::exists(root_ / "ProgramData"));
  EXPECT_FALSE(fs::exists(ProductFolder(kLocalizedCode)));
}

TEST_F(MsiTransformTest, TransformsAddTablesDeleteRowsAndApplyInOrder) {
  const fs::path base = kFixtures / "product.msi";
  // One transform drops a registry value, one adds a table the package lacks (Environment).
  fs::path without_build = Work() / "without_build.msi";
  // This edit deletes the Build registry row and renames the product, so its transform removes a
  // row and changes a property.
  EditPackage(base, without_build,
              {"DELETE FROM `Registry` WHERE `Name` = 'Build'",
               "UPDATE `Property` SET `Value` = 'Quillmap Prüfung' WHERE `Property` = "
               "'ProductName'"});
  fs::path with_environment = Work() / "with_environment.msi";
  // Environment does not exist in product.msi, so the second transform must create a whole table.
  EditPackage(base, with_environment,
              {"CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT "
               "NULL, `Value` CHAR(255), `Component_` CHAR(72) NOT NULL PRIMARY KEY "
               "`Environment`)",
               "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES "
               "('Home', 'QUILLMAP_HOME', '[INSTALLDIR]', 'Main')"});
  fs::path first = Work() / "first.mst";
  fs::path second = Work() / "second.mst";
  ASSERT_EQ(Publish({base.string(), without_build.string(), first.string()}), 0);
  ASSERT_EQ(Publish({base.string(), with_environment.string(), second.string()}), 0);

  // Relative names are found beside the package.
  fs::path package = Work() / "product.msi";
  fs::copy_file(base, package);
  // Both relative names resolve in Work(), the package's own folder, and are applied left to
  // right.
  ASSERT_EQ(Install(package, "TRANSFORMS=first.mst;second.mst"), kSuccess);
  const std::string installer = "SOFTWARE\\Brelloc\\Quillmap\\24\\Installer";
  EXPECT_TRUE(Value(RegRoot::kLocalMachine, RegView::k64, installer, "MainDir"));
  EXPECT_FALSE(Value(RegRoot::kLocalMachine, RegView::k64, installer, "Build"));
  fs::path install_dir = root_ / "Program Files" / "Brelloc" / "Quillmap";
  // The expected text ends with "/", which the value takes from [INSTALLDIR].
  EXPECT_EQ(Text(RegRoot::kCurrentUser, RegView::k64, "Environment", "QUILLMAP_HOME"),
            install_dir.string() + "/");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64,
                 kUninstall + std::string("{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1A00}"), "DisplayName"),
            "Quillmap Prüfung");
  // The uninstall, through the lw-msiexec command line, must also remove the variable the
  // transform added.
  EXPECT_EQ(RunMsiexec("/x {6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1A00} /qn"), kSuccess);
  EXPECT_FALSE(Value(RegRoot::kCurrentUser, RegView::k64, "Environment", "QUILLMAP_HOME"));
}

TEST_F(MsiTransformTest, MissingInvalidOrForeignTransformsGive1624) {
  fs::path mst = Work() / "1031.mst";
  ASSERT_EQ(Publish({(kFixtures / "localized_1033.msi").string(),
                     (kFixtures / "localized_1031.msi").string(), mst.string()}),
            0);
  // A plain text file named like a transform, for the "not a Windows Installer file" case.
  WriteFile(Work() / "text.mst", "not a transform\n");
  fs::path wide = Work() / "any.mst";
  // --validate=none builds a transform without fit checks, so it gets past the product check and
  // fails only when its rows are missing.
  ASSERT_EQ(Publish({"--validate=none", (kFixtures / "localized_1033.msi").string(),
                     (kFixtures / "localized_1031.msi").string(), wide.string()}),
            0);
  struct Case {
    fs::path package;
    std::string transforms;
    std::string log;
  };
  const Case cases[] = {
      // Made for the localized product, given to another one.
      {kFixtures / "product.msi", mst.string(),
       "does not fit this package: it is for the product "
       "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E7A00}"},
      {kFixtures / "localized_1033.msi", (Work() / "missing.mst").string(), "cannot be found"},
      {kFixtures / "localized_1033.msi", mst.string() + ";" + (Work() / "missing.mst").string(),
       "missing.mst cannot be found"},
      {kFixtures / "localized_1033.msi", (Work() / "text.mst").string(),
       "is not valid: not a Windows Installer file"},
      // Without validation it applies, and then the rows it changes are not there.
      {kFixtures / "product.msi", wide.string(), "cannot be applied: the transform changes a row"},
      {kFixtures / "localized_1033.msi", ":1031",
       "the transform :1031 cannot be found: the "
       "package holds no transform 1031"},
  };
  // Each case must fail with kInstallTransformFailure, log its reason, and leave no Program Files
  // folder and nothing stray under Installer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transforms);
    EXPECT_EQ(Install(c.package, "TRANSFORMS=\"" + c.transforms + "\""), kInstallTransformFailure);
    EXPECT_THAT(ReadFile(Log()), HasSubstr(c.log));
    EXPECT_FALSE(fs::exists(root_ / "Program Files"));
    EXPECT_THAT(InstallerLeftovers(), IsEmpty());
  }
  // The same foreign transform given through the lw-msiexec command line also ends with the
  // transform failure code.
  EXPECT_EQ(RunMsiexec("/i \"" + (kFixtures / "product.msi").string() + "\" /qn TRANSFORMS=\"" +
                       mst.string() + "\""),
            kInstallTransformFailure);
}

TEST_F(MsiTransformTest, ATransformStoredInThePackageApplies) {
  fs::path mst = Work() / "1031.mst";
  ASSERT_EQ(Publish({(kFixtures / "localized_1033.msi").string(),
                     (kFixtures / "localized_1031.msi").string(), mst.string()}),
            0);
  fs::path package = Work() / "multilingual.msi";
  fs::copy_file(kFixtures / "localized_1033.msi", package);
  // The transform is stored as the "1031" stream and the file is then deleted, so a success proves
  // it was read from inside the package.
  AddStorage(package, "1031", mst);
  fs::remove(mst);
  ASSERT_EQ(Install(package, "TRANSFORMS=:1031"), kSuccess);
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, kLocalizedKey, "UiLanguage"),
            "Deutsch für Kartenzeichner");
  // The repair finds it in the cached package.
  Hive()->DeleteValue(RegRoot::kLocalMachine, kLocalizedKey, RegView::k64, "UiLanguage");
  ASSERT_EQ(MsiReinstallProduct(kLocalizedCode), kSuccess);
  EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, kLocalizedKey, "UiLanguage"),
            "Deutsch für Kartenzeichner");
  // No "1036" stream exists, so even a reinstall request fails with the transform failure code.
  EXPECT_EQ(Install(package, "TRANSFORMS=:1036 REINSTALL=ALL"), kInstallTransformFailure);
  ASSERT_EQ(MsiConfigureProduct(kLocalizedCode, kInstallLevelDefault, kInstallStateAbsent),
            kSuccess);
}

// Media are read-only: a package installs from them with its transforms (a file beside it, as
// the shipped manifest names its language transform, or one stored in it), and nothing is
// written beside it.
TEST_F(MsiTransformTest, APackageOnReadOnlyMediaInstallsWithItsTransforms) {
  // Mounting needs root, so any other user skips rather than fails.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  fs::path mst = Work() / "1031.mst";
  ASSERT_EQ(Publish({(kFixtures / "localized_1033.msi").string(),
                     (kFixtures / "localized_1031.msi").string(), mst.string()}),
            0);
  fs::path multilingual = Work() / "multilingual.msi";
  fs::copy_file(kFixtures / "localized_1033.msi", multilingual);
  AddStorage(multilingual, "1031", mst);

  fs::path media = root_ / "media";
  // The mount lives until the end of this test body, so it is detached before TearDown deletes the
  // root.
  ReadOnlyMedia mount(media);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.error();
  fs::copy_file(kFixtures / "localized_1033.msi", media / "Quillmap.msi");
  fs::copy_file(mst, media / "1031.mst");
  fs::copy_file(multilingual, media / "multilingual.msi");
  // Made read-only only after the three packages and the transform are copied in.
  ASSERT_TRUE(mount.MakeReadOnly()) << mount.error();
  // Snapshot used to prove that neither the installs nor the repairs write anything beside the
  // packages.
  const std::vector<std::string> before = Tree(media);

  struct Case {
    std::string package;
    std::string transforms;
  };
  const Case cases[] = {
      {"Quillmap.msi", "1031.mst"},
      {"multilingual.msi", ":1031"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    // "/l*v" points lw-msiexec's verbose log at Log(), and that log is printed if the install
    // fails.
    ASSERT_EQ(RunMsiexec("/i \"" + (media / c.package).string() + "\" /qn /l*v \"" +
                         Log().string() + "\" TRANSFORMS=" + c.transforms),
              kSuccess)
        << ReadFile(Log());
    EXPECT_EQ(Text(RegRoot::kLocalMachine, RegView::k64, kLocalizedKey, "UiLanguage"),
              "Deutsch für Kartenzeichner");
    EXPECT_EQ(Tree(media), before);
    // The repair reads the cached package and transform, not the media.
    ASSERT_EQ(RunMsiexec(std::string("/f ") + kLocalizedCode + " /qn"), kSuccess);
    // Uninstalling at the end of each case means the next one starts from a machine without the
    // product.
    ASSERT_EQ(RunMsiexec(std::string("/x ") + kLocalizedCode + " /qn"), kSuccess);
    EXPECT_EQ(Tree(media), before);
  }
}

TEST_F(MsiTransformTest, PublisherRefusesBadInputAndWritesNothing) {
  fs::path en = kFixtures / "localized_1033.msi";
  fs::path de = kFixtures / "localized_1031.msi";
  // After every case, text.msi must be the only entry in Work(), which proves that a refused
  // publish writes no output and no temporary file.
  WriteFile(Work() / "text.msi", "not a package\n");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 1 covers a missing input, an input that is not a package and an output folder that does
  // not exist. Status 2 covers a missing output argument, an unknown --validate value and an
  // unknown option.
  const Case cases[] = {
      {{(Work() / "missing.msi").string(), de.string(), (Work() / "out.mst").string()}, 1},
      {{en.string(), (Work() / "text.msi").string(), (Work() / "out.mst").string()}, 1},
      {{en.string(), de.string(), (Work() / "no folder" / "out.mst").string()}, 1},
      {{en.string(), de.string()}, 2},
      {{"--validate=colour", en.string(), de.string(), (Work() / "out.mst").string()}, 2},
      {{"--frobnicate", en.string(), de.string(), (Work() / "out.mst").string()}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Publish(c.args), c.status);
    EXPECT_EQ(Tree(Work()), std::vector<std::string>{"text.msi"});
  }
  // Help, for the subcommand or the whole program, exits with 0, while an unknown subcommand is a
  // usage error with 2.
  EXPECT_EQ(RunProgram(LW_PUBLISH, {"lw-publish", "transform", "--help"}), 0);
  EXPECT_EQ(RunProgram(LW_PUBLISH, {"lw-publish", "--help"}), 0);
  EXPECT_EQ(RunProgram(LW_PUBLISH, {"lw-publish", "frobnicate"}), 2);
}

}  // namespace
}  // namespace launchweave::msi::testing
