/*
 * Tests the tracking-property functions on hand-built DeviceFacts, and ReadDeviceFacts against a
 * fake machine's hive with an emulated release taken from the environment. Most tests start from
 * the EnglishWindows10 baseline and change one thing, so each expected string differs from the
 * baseline in one place.
 */
#include "product/tracking_properties.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/registry_hive.h"
#include "services/fake_machine.h"

namespace launchweave::product {
namespace {

// Baseline: 64-bit, release 10.0.19045, registry values that agree with the release, and UI
// language 1033, which the first test shows maps to "en".
DeviceFacts EnglishWindows10() {
  DeviceFacts facts;
  facts.native_architecture = 9;
  facts.release = {10, 0, 19045, 1};
  facts.current_major_version_number = 10;
  facts.current_build_number = "19045";
  facts.ui_language_id = 1033;
  return facts;
}

// Only the six start fields appear, in kAppended order; channel, build number and the rest are
// empty and therefore absent.
TEST(TrackingProperties, StartValuesOnEnglishWindows10) {
  EXPECT_EQ(BuildTrackingString(DefaultTrackingProperties(EnglishWindows10())),
            "|install.application=Quillmap|install.stub-version=24.1.0.2|device.bits=64"
            "|device.os=Windows 10|device.os-version=10.0.19045|device.lang=en");
}

// Architectures 0 and 12 give "32" and 6 and 9 give "64"; language id 0 has no row, so it gives
// "other".
TEST(TrackingProperties, StartValuesFollowTheMachine) {
  struct Case {
    int arch;
    int langid;
    const char* bits;
    const char* lang;
  } cases[] = {
      {0, 1041, "32", "jp"}, {12, 1028, "32", "tw"}, {6, 1031, "64", "de"}, {9, 0, "64", "other"}};
  for (const Case& c : cases) {
    DeviceFacts facts = EnglishWindows10();
    facts.native_architecture = c.arch;
    facts.ui_language_id = c.langid;
    TrackingProperties p = DefaultTrackingProperties(facts);
    EXPECT_EQ(p[kDeviceBits], c.bits) << c.arch;
    EXPECT_EQ(p[kDeviceLang], c.lang) << c.langid;
  }
}

// Each case replaces both registry values, so DeviceOsName sees only the listed ones; the release
// decides the name only when the Windows 11 test fails.
TEST(TrackingProperties, OperatingSystemNames) {
  struct Case {
    int major, minor;
    std::optional<uint32_t> reg_major;
    std::optional<std::string> reg_build;
    const char* name;
  } cases[] = {
      {10, 0, 10, "22000", "Windows 11"},
      {10, 0, 10, "21999", "Windows 10"},  // the build must be above 21999
      {10, 0, 9, "22631", "Windows 10"},   // the major number must be above 9
      {10, 0, std::nullopt, "22631", "Windows 10"},
      {10, 0, 10, "22631abc", "Windows 11"},  // StrToInt reads the leading digits
      {10, 0, 10, "x22631", "Windows 10"},
      {6, 3, std::nullopt, std::nullopt, "Windows 8"},
      {6, 1, std::nullopt, std::nullopt, "Windows 8"},  // Windows 7 too
      {6, 0, std::nullopt, std::nullopt, "Other"},
      {5, 1, std::nullopt, std::nullopt, "Other"},
      {11, 0, std::nullopt, std::nullopt, "Windows 10"},
  };
  for (const Case& c : cases) {
    DeviceFacts facts = EnglishWindows10();
    facts.release.major = c.major;
    facts.release.minor = c.minor;
    facts.current_major_version_number = c.reg_major;
    facts.current_build_number = c.reg_build;
    EXPECT_EQ(DeviceOsName(facts), c.name)
        << c.major << "." << c.minor << " " << c.reg_build.value_or("-");
  }
}

// Index 1 writes kInstallLanguage, which is appended under two keys. The empty channel, build
// number and MSI filename put both keys directly after install.application.
TEST(TrackingProperties, SettingAPropertyByIndex) {
  TrackingProperties p = DefaultTrackingProperties(EnglishWindows10());
  ASSERT_STREQ(SetTrackingProperty(p, 1, "de"), "install.language");
  const std::string text = BuildTrackingString(p);
  EXPECT_NE(text.find("|install.application=Quillmap|install.language=de|product.language=de|"),
            std::string::npos)
      << text;
  // Each case uses fresh properties and checks both the log label and the appended key; these
  // differ for indexes 2, 5 and 8.
  struct Case {
    int index;
    const char* name;
    const char* key;
  } cases[] = {{0, "install.channel", "install.channel"},
               {2, "product.buildNumber", "product.build-number"},
               {3, "install.analytics", "install.analytics"},
               {4, "install.license", "install.license"},
               {5, "office.bit", "office.bits"},
               {6, "office.version", "office.version"},
               {7, "product.major-version", "product.major-version"},
               {8, "install.downlad-duration", "install.download-duration"},
               {9, "install.install-duration", "install.install-duration"},
               {10, "install.dotnet-updated", "install.dotnet-updated"},
               {11, "install.webview-updated", "install.webview-updated"}};
  for (const Case& c : cases) {
    TrackingProperties q = DefaultTrackingProperties(EnglishWindows10());
    EXPECT_STREQ(SetTrackingProperty(q, c.index, "v"), c.name);
    EXPECT_NE(BuildTrackingString(q).find(std::string("|") + c.key + "=v"), std::string::npos)
        << c.index;
  }
}

// 12 is the first index past the table; INT_MIN and INT_MAX exercise both ends of the bounds
// check.
TEST(TrackingProperties, IndexesWithoutAFieldChangeNothing) {
  for (int index : {-1, 12, 13, INT_MAX, INT_MIN}) {
    TrackingProperties p = DefaultTrackingProperties(EnglishWindows10());
    const std::string before = BuildTrackingString(p);
    EXPECT_EQ(SetTrackingProperty(p, index, "x"), nullptr) << index;
    EXPECT_EQ(BuildTrackingString(p), before) << index;
  }
}

// The fields are set in reverse table order to show that the output follows kAppended, not call
// order. The channel is set and then emptied to show that an empty value drops its key.
TEST(TrackingProperties, OfficeComesBeforeTheMajorVersionAndEmptiedFieldsDrop) {
  TrackingProperties p = DefaultTrackingProperties(EnglishWindows10());
  SetTrackingProperty(p, 7, "24");
  SetTrackingProperty(p, 6, "16.0");
  SetTrackingProperty(p, 5, "64");
  SetTrackingProperty(p, 0, "web");
  SetTrackingProperty(p, 0, "");
  const std::string text = BuildTrackingString(p);
  EXPECT_NE(text.find("|office.bits=64|office.version=16.0|product.major-version=24"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("install.channel"), std::string::npos);
}

// Without page data the leading "|" is dropped; with data it becomes the separator.
TEST(TrackingProperties, EventDataOfTheHandOff) {
  const std::string tracking = "|install.application=Quillmap|install.stub-version=24.1.0.2";
  EXPECT_EQ(CompleteEventData("", tracking),
            "install.application=Quillmap|install.stub-version=24.1.0.2");
  EXPECT_EQ(CompleteEventData("install.analytics=opt-in", tracking),
            "install.analytics=opt-in|install.application=Quillmap|install.stub-version=24.1.0.2");
}

// FakeMachine starts with an empty hive. The steps are: the release build 22631 alone gives
// Windows 11; a 32-bit build of 19045 overrides it; a 64-bit value is ignored; build 22000 with
// major 6 fails the above-9 test.
TEST(TrackingProperties, VersionValuesComeFromTheHiveOrTheEmulatedRelease) {
  services::FakeMachine machine;
  // Set before any ReadDeviceFacts call and unset at the end, so later tests do not see this
  // release.
  setenv("LAUNCHWEAVE_WINDOWS_VERSION", "10.0.22631", 1);
  EXPECT_EQ(DeviceOsName(ReadDeviceFacts()), "Windows 11");  // nothing in the hive
  auto hive = platform::RegistryHive::Default();
  const char* key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  hive->SetValue(platform::RegRoot::kLocalMachine, key, platform::RegView::k32,
                 "CurrentBuildNumber", platform::kRegSz, platform::RegStringData("19045"));
  EXPECT_EQ(DeviceOsName(ReadDeviceFacts()), "Windows 10");  // the hive wins
  // The 64-bit view is not where the 32-bit installer looks.
  hive->SetValue(platform::RegRoot::kLocalMachine, key, platform::RegView::k64,
                 "CurrentBuildNumber", platform::kRegSz, platform::RegStringData("22631"));
  EXPECT_EQ(DeviceOsName(ReadDeviceFacts()), "Windows 10");
  hive->SetValue(platform::RegRoot::kLocalMachine, key, platform::RegView::k32,
                 "CurrentBuildNumber", platform::kRegSz, platform::RegStringData("22000"));
  hive->SetValue(platform::RegRoot::kLocalMachine, key, platform::RegView::k32,
                 "CurrentMajorVersionNumber", platform::kRegDword, platform::RegDwordData(6));
  EXPECT_EQ(DeviceOsName(ReadDeviceFacts()), "Windows 10");
  // device.os-version always comes from the release, never from the hive's build number.
  EXPECT_EQ(DefaultTrackingProperties(ReadDeviceFacts())[kDeviceOsVersion], "10.0.22631");
  unsetenv("LAUNCHWEAVE_WINDOWS_VERSION");
}

TEST(TrackingProperties, ClosingStatus) {
  EXPECT_EQ(ClosingStatusText(false), "install.completed=CNX|install.fail-reason=UserCanceled");
  EXPECT_EQ(ClosingStatusText(true), "install.completed=NOK|install.fail-reason=UnknowError");
}

}  // namespace
}  // namespace launchweave::product
