/*
 * Tests Office version detection against InstallRoot keys written into the fake machine's HKLM, in
 * the 32-bit or 64-bit view each test names. InstallRoot creates the key and, unless told not to,
 * a Path value, so a test can also make an InstallRoot that does not count.
 */
#include "product/office_version.h"

#include <gtest/gtest.h>

#include "platform/registry_hive.h"
#include "services/fake_machine.h"

namespace launchweave::product {
namespace {

using platform::RegView;

void InstallRoot(const std::string& base, const std::string& version, const std::string& product,
                 RegView view, bool with_path = true) {
  auto hive = platform::RegistryHive::Default();
  const std::string key = base + "\\" + version + "\\" + product + "\\InstallRoot";
  hive->CreateKey(platform::RegRoot::kLocalMachine, key, view);
  if (with_path) {
    hive->SetValue(platform::RegRoot::kLocalMachine, key, view, "Path", platform::kRegSz,
                   platform::RegStringData("C:\\Office\\"));
  }
}

class OfficeVersion : public ::testing::Test {
 protected:
  services::FakeMachine machine_;
};

TEST_F(OfficeVersion, HighestClassicVersionWins) {
  InstallRoot(kOfficeClassicBase, "15.0", "Word", RegView::k32);
  InstallRoot(kOfficeClassicBase, "16.0", "Word", RegView::k32);
  InstallRoot(kOfficeClassicBase, "8.0", "Excel", RegView::k32);
  // The leading integers 15, 16 and 8 are compared as numbers, not as text, so 16.0 wins.
  EXPECT_EQ(GetOfficeVersion(false), "16.0");
  EXPECT_EQ(GetOfficeVersion(true), "none");  // the 64-bit view has nothing
}

TEST_F(OfficeVersion, ClickToRunAnswersFirst) {
  // Classic 17.0 is higher but is never looked at, because the Click-to-Run base already gives a
  // version.
  InstallRoot(kOfficeClassicBase, "17.0", "Word", RegView::k64);
  InstallRoot(kOfficeClickToRunBase, "16.0", "Common", RegView::k64);
  EXPECT_EQ(GetOfficeVersion(true), "16.0");
}

TEST_F(OfficeVersion, CandidatesAndTies) {
  // An InstallRoot without "Path" does not count; a later product of the same key still can.
  InstallRoot(kOfficeClassicBase, "16.0", "Common", RegView::k64, false);
  InstallRoot(kOfficeClassicBase, "14.0", "Publisher", RegView::k64);
  InstallRoot(kOfficeClassicBase, "Templates", "Word", RegView::k64, false);
  // 16.0's only InstallRoot lacks Path and Templates has none either, which leaves 14.0.
  EXPECT_EQ(GetOfficeVersion(true), "14.0");
  // Equal leading numbers keep the earlier key in enumeration order.
  InstallRoot(kOfficeClassicBase, "14.1", "Word", RegView::k64);
  EXPECT_EQ(GetOfficeVersion(true), "14.0");
  // Unknown products do not count.
  InstallRoot(kOfficeClassicBase, "15.0", "Visio", RegView::k64);
  EXPECT_EQ(GetOfficeVersion(true), "14.0");
}

TEST_F(OfficeVersion, NothingInstalled) {
  EXPECT_EQ(GetOfficeVersion(false), "none");
  EXPECT_EQ(GetOfficeVersion(true), "none");
}

}  // namespace
}  // namespace launchweave::product
