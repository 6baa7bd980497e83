/*
 * Tests the registry routines against the hive from RegistryHive::Default(), each test running
 * with LAUNCHWEAVE_ROOT pointed at its own temporary folder. The tests cover root parsing, the
 * 64-then-32-bit read order, DWORD text conversion, text size limits, unknown roots, whole-key
 * reads and deletes in one view.
 */
#include "support/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace launchweave::registry {
namespace {

using platform::RegistryHive;
using platform::RegRoot;
using platform::RegView;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lwregXXXXXX";
    // mkdtemp replaces the XXXXXX in place, so each test gets a new, empty folder.
    root_ = mkdtemp(pattern);
    // The variable is set before Default() is asked for the hive; overwrite flag 1 replaces
    // whatever value is already there.
    setenv("LAUNCHWEAVE_ROOT", root_.c_str(), 1);
    hive_ = RegistryHive::Default();
    ASSERT_TRUE(hive_);
  }
  void TearDown() override {
    // The hive is released before its folder is removed and the variable cleared.
    hive_.reset();
    unsetenv("LAUNCHWEAVE_ROOT");
    std::filesystem::remove_all(root_);
  }
  std::string root_;
  std::shared_ptr<RegistryHive> hive_;
};

TEST_F(RegistryTest, ParsesRootNamesInLongAndShortForm) {
  struct Case {
    const char* path;
    std::optional<RegRoot> root;
    const char* key;
  };
  // "HKCC" has no backslash, so it is both the root and the key path; an unknown root name leaves
  // the whole text as the key path.
  const Case cases[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\X", RegRoot::kLocalMachine, "SOFTWARE\\X"},
      {"hklm\\SOFTWARE\\X", RegRoot::kLocalMachine, "SOFTWARE\\X"},
      {"HKCU\\Software", RegRoot::kCurrentUser, "Software"},
      {"HKU\\.DEFAULT", RegRoot::kUsers, ".DEFAULT"},
      {"HKCC", RegRoot::kCurrentConfig, "HKCC"},
      {"HKEY_DTN_DATA\\x", RegRoot::kDynData, "x"},
      {"HKCR\\.msi", RegRoot::kClassesRoot, ".msi"},
      {"HKEY_NOWHERE\\x", std::nullopt, "HKEY_NOWHERE\\x"},
  };
  for (const auto& c : cases) {
    auto parsed = ParsePath(c.path);
    EXPECT_EQ(parsed.root, c.root) << c.path;
    EXPECT_EQ(parsed.key_path, c.key) << c.path;
  }
}

TEST_F(RegistryTest, ReadTriesSixtyFourBitViewFirst) {
  const char* key = "HKLM\\SOFTWARE\\Aldmere\\Views";
  ASSERT_TRUE(WriteText(key, "only32", "thirty-two", false));
  // Only the 32-bit view holds this value, so the read falls back to that view.
  EXPECT_EQ(ReadText(key, "only32"), "thirty-two");
  ASSERT_TRUE(WriteText(key, "both", "from32", false));
  ASSERT_TRUE(WriteText(key, "both", "from64", true));
  EXPECT_EQ(ReadText(key, "both"), "from64");
  // The root name, the key and the value name all match in any case.
  EXPECT_EQ(ReadText("HKEY_LOCAL_MACHINE\\software\\aldmere\\views", "BOTH"), "from64");
}

TEST_F(RegistryTest, DwordValuesAndTheirText) {
  const char* key = "HKCU\\Software\\Aldmere\\Dword";
  hive_->SetValue(RegRoot::kCurrentUser, "Software\\Aldmere\\Dword", RegView::k64, "max",
                  platform::kRegDword, platform::RegDwordData(4294967295u));
  // 0xFFFFFFFF is read as a signed decimal, giving -1.
  EXPECT_EQ(ReadText(key, "max"), "-1");
  ASSERT_TRUE(WriteTyped(key, "twelve", "12", platform::kRegDword, true));
  platform::RegValue value;
  ASSERT_EQ(hive_->QueryValue(RegRoot::kCurrentUser, "Software\\Aldmere\\Dword", RegView::k64,
                              "twelve", &value),
            platform::kErrorSuccess);
  EXPECT_EQ(value.type, platform::kRegDword);
  EXPECT_EQ(value.data, platform::RegDwordData(12));
  // These are empty text, trailing junk, no digits, one past either end of the 32-bit range, and a
  // bare sign; none of them writes, so "bad" stays unreadable.
  for (const char* bad : {"", "12abc", "abc", "2147483648", "-2147483649", "-"}) {
    EXPECT_FALSE(WriteTyped(key, "bad", bad, platform::kRegDword, true)) << bad;
  }
  EXPECT_FALSE(ReadText(key, "bad"));
  // The lowest 32-bit value is accepted and reads back unchanged.
  EXPECT_TRUE(WriteTyped(key, "min", "-2147483648", platform::kRegDword, true));
  EXPECT_EQ(ReadText(key, "min"), "-2147483648");
}

TEST_F(RegistryTest, TextLimitsAndEmptyValues) {
  const char* key = "HKCU\\Software\\Aldmere\\Text";
  ASSERT_TRUE(WriteText(key, "empty", "", true));
  EXPECT_EQ(ReadText(key, "empty"), "");
  // 259 characters plus the NUL make 260 UTF-16 units, which is exactly the read limit.
  ASSERT_TRUE(WriteText(key, "fits", std::string(259, 'a'), true));
  EXPECT_EQ(ReadText(key, "fits"), std::string(259, 'a'));
  ASSERT_TRUE(WriteText(key, "long", std::string(260, 'a'), true));  // 261 units with the NUL
  EXPECT_FALSE(ReadText(key, "long"));
}

TEST_F(RegistryTest, UnknownRootMakesEveryRoutineFail) {
  const char* key = "HKEY_NOWHERE\\Software";
  EXPECT_FALSE(WriteText(key, "v", "x", true));
  EXPECT_FALSE(ReadText(key, "v"));
  EXPECT_FALSE(DeleteKey(key, true));
  EXPECT_TRUE(ReadAllValues(key).empty());
}

TEST_F(RegistryTest, ReadAllValuesUsesThirtyTwoBitViewInNameOrder) {
  const char* key = "HKCU\\Software\\Aldmere\\All";
  WriteText(key, "b", "2", false);
  WriteText(key, "B", "upper wins? no: same value", false);  // names are case-insensitive
  WriteText(key, "a", "1", false);
  WriteText(key, "long", std::string(1500, 'x'), false);  // 3002 bytes: skipped
  WriteTyped(key, "n", "5", platform::kRegDword, false);
  auto all = ReadAllValues(key);
  // "b" and "B" are one value, and the long text and the DWORD are left out, which leaves "a" and
  // "b".
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.begin()->first, "a");
  EXPECT_EQ(all["b"], "upper wins? no: same value");
}

TEST_F(RegistryTest, DeleteKeyUsesTheChosenView) {
  const char* key = "HKLM\\SOFTWARE\\Aldmere\\Gone";
  WriteText(key, "v", "x", false);
  // The key exists only in the 32-bit view.
  EXPECT_FALSE(DeleteKey(key, true));  // not in the 64-bit view
  EXPECT_TRUE(DeleteKey(key, false));
  EXPECT_FALSE(ReadText(key, "v"));
}

TEST(FrameworkKey, BuiltFromProductAndMajorVersion) {
  // "24.1.0" gives major version "24"; a version without a dot stays whole.
  EXPECT_EQ(FrameworkKey("Quillmap", "24.1.0"),
            "HKEY_CURRENT_USER\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24");
  EXPECT_EQ(MajorVersion("7"), "7");
}

}  // namespace
}  // namespace launchweave::registry
