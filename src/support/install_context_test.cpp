/*
 * Checks InstallContext with a fresh temporary directory named in LAUNCHWEAVE_ROOT and the LANG
 * from SetUp for each test. It covers the values the constructor gathers, setters writing through
 * to the registry, the exit code's registry fallback, removal of a staged self-update code on an
 * update run, the default browser's key order, and OsNameFor over a table of releases.
 */
#include "support/install_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/command_line.h"
#include "support/registry.h"

namespace launchweave {
namespace {

class InstallContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lwctxXXXXXX";
    // mkdtemp fills in the XXXXXX of pattern, so each test gets a new directory, removed again in
    // TearDown.
    root_ = mkdtemp(pattern);
    setenv("LAUNCHWEAVE_ROOT", root_.c_str(), 1);
    setenv("LANG", "de_AT.UTF-8", 1);
  }
  void TearDown() override {
    unsetenv("LAUNCHWEAVE_ROOT");
    unsetenv("LAUNCHWEAVE_WINDOWS_VERSION");
    std::filesystem::remove_all(root_);
  }
  const std::string key_ = "HKEY_CURRENT_USER\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24";
  std::string root_;
};

TEST_F(InstallContextTest, FreshStart) {
  registry::WriteText(key_, "status", "2", false);  // an earlier run's status does not carry over
  InstallContext context;
  EXPECT_EQ(context.framework_key(), key_);
  auto properties = context.properties().Snapshot();
  // Exactly "lang" and "osbits": the constructor puts nothing else in the property store.
  EXPECT_EQ(properties.size(), 2u);
  EXPECT_EQ(properties["lang"], "en");
  EXPECT_EQ(properties["osbits"], "64");
  // 4 comes from the constructor's own status; the "2" written above is not read because status_
  // no longer holds the unset marker.
  EXPECT_EQ(context.GetStatus(), 4);
  EXPECT_EQ(context.GetInstallLanguage(), "English");
  EXPECT_EQ(registry::ReadText(key_, "install_language"), "English");
  EXPECT_EQ(context.request_token().size(), 36u);
  EXPECT_NE(context.request_token(), kRequestTokenPlaceholder);
  EXPECT_EQ(context.machine_id(), kMachineIdPlaceholder);
  EXPECT_EQ(context.country(), "14");         // Austria
  EXPECT_EQ(context.ui_language_index(), 3);  // German
  EXPECT_EQ(context.os_name(), "Windows 10");
  EXPECT_EQ(context.GetProductId(), "Quillmap");
  EXPECT_EQ(context.GetChannel(), "test");
}

TEST_F(InstallContextTest, SettersWriteTheRegistry) {
  InstallContext context;
  context.SetStatus(17);
  EXPECT_EQ(registry::ReadText(key_, "status"), "17");
  context.SetChannel("beta");
  EXPECT_EQ(registry::ReadText(key_, "channel"), "beta");
  // Row 5 carries code "jp" and name "Japanese"; the code goes to the property and the name to the
  // registry.
  EXPECT_TRUE(context.SetInstallLanguage(5));
  EXPECT_EQ(context.properties().GetProperty("lang"), "jp");
  EXPECT_EQ(registry::ReadText(key_, "install_language"), "Japanese");
  // With 108 rejected nothing changes, so install_language stays "Japanese".
  EXPECT_FALSE(context.SetInstallLanguage(108));
  EXPECT_EQ(context.GetInstallLanguage(), "Japanese");
}

TEST_F(InstallContextTest, ExitCodeFallsBackToTheRegistry) {
  InstallContext context;
  EXPECT_EQ(context.ResolveExitCode(), kUnsetMarker);
  registry::WriteText(key_, "selfupdate_code", "197800", false);
  // The first call left the field unset, so this call reads the registry again and parses 197800.
  EXPECT_EQ(context.ResolveExitCode(), kSelfUpdateExitCode);
}

TEST_F(InstallContextTest, NewVersionTakesOverTheSelfUpdateHandOff) {
  // What the run that staged the new version left behind.
  registry::WriteText(key_, "selfupdate_code", "197800", false);
  const char* new_version[] = {"QuillmapInstall", "run=1", "update=0"};
  // Arguments are set before construction because the constructor's update-run check is what
  // removes selfupdate_code; they are reset before the checks.
  platform::SetProcessArguments(3, new_version);
  InstallContext context;
  const char* plain[] = {"QuillmapInstall"};
  platform::SetProcessArguments(1, plain);
  // Unset because the constructor deleted the registry value before anything could read it.
  EXPECT_EQ(context.ResolveExitCode(), kUnsetMarker);
  EXPECT_EQ(registry::ReadText(key_, "selfupdate_code"), std::nullopt);
}

TEST_F(InstallContextTest, DefaultBrowserPrefersTheUserKey) {
  registry::WriteText("HKLM\\SOFTWARE\\Clients\\StartMenuInternet", "", "MachineBrowser", true);
  // Only the HKLM key exists here, so the HKCU lookup is skipped; once the HKCU key exists below,
  // it wins.
  EXPECT_EQ(InstallContext().default_browser(), "MachineBrowser");
  registry::WriteText("HKCU\\Software\\Clients\\StartMenuInternet", "", "UserBrowser", true);
  EXPECT_EQ(InstallContext().default_browser(), "UserBrowser");
}

TEST(InstallContextOsName, FromRelease) {
  struct Case {
    int major, minor, type, arch;
    const char* name;
  };
  const Case cases[] = {
      {5, 1, 1, 0, "Windows XP"},    {5, 2, 1, 9, "Windows XP"}, {5, 2, 1, 0, "Other"},
      {6, 0, 1, 0, "Windows Vista"}, {6, 1, 1, 9, "Windows 7"},  {6, 3, 1, 9, "Windows 8"},
      {6, 4, 1, 9, "Windows 10"},    {6, 5, 1, 9, "Other"},      {10, 0, 1, 9, "Windows 10"},
      {10, 0, 3, 9, "Other"},        {11, 0, 1, 9, "Other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstallContext::OsNameFor(c.major, c.minor, c.type, c.arch), c.name)
        << c.major << "." << c.minor;
  }
}

}  // namespace
}  // namespace launchweave
