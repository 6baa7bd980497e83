#include "platform/registry_hive.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace launchweave::platform {
namespace {

class HiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lwhiveXXXXXX";
    dir_ = mkdtemp(pattern);
    std::string error;
    hive_ = RegistryHive::Open(dir_ + "/registry.db", &error);
    ASSERT_TRUE(hive_) << error;
  }
  void TearDown() override {
    hive_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string Get(RegRoot root, const char* path, RegView view, const char* name) {
    RegValue value;
    if (hive_->QueryValue(root, path, view, name, &value) != kErrorSuccess) return "<none>";
    return RegDataAsString(value.data);
  }

  std::string dir_;
  std::unique_ptr<RegistryHive> hive_;
};

constexpr auto kLm = RegRoot::kLocalMachine;
constexpr auto kCu = RegRoot::kCurrentUser;

TEST_F(HiveTest, KeysAreCaseInsensitiveAndCasePreserving) {
  ASSERT_EQ(hive_->SetValue(kCu, "Software\\Aldmere\\Test", RegView::k64, "Name", kRegSz,
                            RegStringData("v")),
            kErrorSuccess);
  EXPECT_EQ(Get(kCu, "SOFTWARE\\aldmere\\TEST", RegView::k64, "name"), "v");
  std::vector<std::string> subkeys;
  ASSERT_EQ(hive_->EnumSubkeys(kCu, "software", RegView::k64, &subkeys), kErrorSuccess);
  EXPECT_EQ(subkeys, std::vector<std::string>{"Aldmere"});
}

TEST_F(HiveTest, ThirtyTwoBitViewRedirectsSoftwareAndClassesRoot) {
  struct Case {
    RegRoot root;
    const char* path;
    const char* redirected;
  };
  const Case cases[] = {
      {kLm, "SOFTWARE\\Vendor", "SOFTWARE\\WOW6432Node\\Vendor"},
      {kLm, "Software\\WOW6432Node\\Vendor", "Software\\WOW6432Node\\Vendor"},
      {kLm, "SYSTEM\\Setup", "SYSTEM\\Setup"},
      {RegRoot::kClassesRoot, "CLSID", "WOW6432Node\\CLSID"},
      {kCu, "Software\\Vendor", "Software\\Vendor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegistryHive::Redirect(c.root, c.path, RegView::k32), c.redirected) << c.path;
    EXPECT_EQ(RegistryHive::Redirect(c.root, c.path, RegView::k64), c.path);
  }
  hive_->SetValue(kLm, "SOFTWARE\\Vendor", RegView::k32, "v", kRegSz, RegStringData("32"));
  EXPECT_EQ(Get(kLm, "SOFTWARE\\Vendor", RegView::k64, "v"), "<none>");
  EXPECT_EQ(Get(kLm, "SOFTWARE\\WOW6432Node\\Vendor", RegView::k64, "v"), "32");
}

TEST_F(HiveTest, DeleteRefusesKeysWithSubkeys) {
  hive_->CreateKey(kCu, "A\\B", RegView::k64);
  EXPECT_EQ(hive_->DeleteKey(kCu, "A", RegView::k64), kErrorAccessDenied);
  EXPECT_EQ(hive_->DeleteKey(kCu, "A\\B", RegView::k64), kErrorSuccess);
  EXPECT_EQ(hive_->DeleteKey(kCu, "A", RegView::k64), kErrorSuccess);
  EXPECT_EQ(hive_->KeyExists(kCu, "A", RegView::k64), kErrorFileNotFound);
  EXPECT_EQ(hive_->DeleteKey(kCu, "", RegView::k64), kErrorAccessDenied);  // the root stays
}

TEST_F(HiveTest, TypedValuesKeepTypeAndBytes) {
  hive_->SetValue(kCu, "T", RegView::k64, "d", kRegDword, RegDwordData(0xFFFFFFFF));
  hive_->SetValue(kCu, "T", RegView::k64, "m", kRegMultiSz, RegMultiStringData({"one", "two"}));
  hive_->SetValue(kCu, "T", RegView::k64, "e", kRegSz, RegStringData(""));
  RegValue value;
  ASSERT_EQ(hive_->QueryValue(kCu, "T", RegView::k64, "d", &value), kErrorSuccess);
  EXPECT_EQ(value.type, kRegDword);
  EXPECT_EQ(value.data, RegDwordData(0xFFFFFFFF));
  ASSERT_EQ(hive_->QueryValue(kCu, "T", RegView::k64, "m", &value), kErrorSuccess);
  EXPECT_EQ(RegDataAsMultiString(value.data), (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(hive_->QueryValue(kCu, "T", RegView::k64, "e", &value), kErrorSuccess);
  EXPECT_EQ(value.data, (std::vector<uint8_t>{0, 0}));  // one NUL
  std::vector<RegValue> values;
  ASSERT_EQ(hive_->EnumValues(kCu, "T", RegView::k64, &values), kErrorSuccess);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "d");  // creation order
  EXPECT_EQ(hive_->SetValue(kCu, std::string(300, 'k'), RegView::k64, "x", kRegSz, {}),
            kErrorInvalidParameter);
}

TEST_F(HiveTest, BatchIsSeenWholeByOtherConnectionsAndAFailedWriteLeavesTheRest) {
  auto other = RegistryHive::Open(dir_ + "/registry.db", nullptr);
  ASSERT_TRUE(other);
  ASSERT_TRUE(hive_->BeginBatch());
  EXPECT_FALSE(hive_->BeginBatch());  // one at a time
  ASSERT_EQ(hive_->SetValue(kLm, "SOFTWARE\\Q", RegView::k64, "A", kRegSz, RegStringData("1")),
            kErrorSuccess);
  // A write that fails inside the batch takes back only itself.
  EXPECT_EQ(hive_->SetValueInExistingKey(kLm, "SOFTWARE\\Missing", RegView::k64, "X", kRegSz,
                                         RegStringData("x")),
            kErrorFileNotFound);
  ASSERT_EQ(hive_->SetValue(kLm, "SOFTWARE\\Q", RegView::k64, "B", kRegSz, RegStringData("2")),
            kErrorSuccess);
  RegValue value;
  EXPECT_NE(other->QueryValue(kLm, "SOFTWARE\\Q", RegView::k64, "A", &value), kErrorSuccess);
  EXPECT_EQ(Get(kLm, "SOFTWARE\\Q", RegView::k64, "A"), "1");  // this connection sees its own
  ASSERT_TRUE(hive_->CommitBatch());
  EXPECT_FALSE(hive_->CommitBatch());
  EXPECT_EQ(other->QueryValue(kLm, "SOFTWARE\\Q", RegView::k64, "B", &value), kErrorSuccess);
  EXPECT_EQ(RegDataAsString(value.data), "2");
  EXPECT_EQ(other->KeyExists(kLm, "SOFTWARE\\Missing", RegView::k64), kErrorFileNotFound);
}

TEST_F(HiveTest, ForeignFileIsRefusedAndLeftAlone) {
  std::string path = dir_ + "/corrupt.db";
  std::ofstream(path) << "this is not a database at all, but it is long enough to look like one";
  auto before = std::filesystem::file_size(path);
  std::string error;
  EXPECT_FALSE(RegistryHive::Open(path, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(std::filesystem::file_size(path), before);
}

TEST_F(HiveTest, ConcurrentProcessesLoseNoWrite) {
  hive_.reset();
  constexpr int kProcesses = 4;
  constexpr int kWrites = 50;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto hive = RegistryHive::Open(dir_ + "/registry.db", nullptr);
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
        if (!hive || hive->SetValue(kCu, "Shared\\Key", RegView::k64, name, kRegDword,
                                    RegDwordData(static_cast<uint32_t>(i))) != kErrorSuccess) {
          ++failures;
        }
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (int p = 0; p < kProcesses; ++p) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  hive_ = RegistryHive::Open(dir_ + "/registry.db", nullptr);
  std::vector<RegValue> values;
  ASSERT_EQ(hive_->EnumValues(kCu, "Shared\\Key", RegView::k64, &values), kErrorSuccess);
  EXPECT_EQ(values.size(), static_cast<size_t>(kProcesses * kWrites));
}

TEST(HiveDefault, UnwritableStateRootGivesNoHive) {
  setenv("LAUNCHWEAVE_ROOT", "/proc/launchweave-no-such-root", 1);
  EXPECT_EQ(RegistryHive::Default(), nullptr);
  unsetenv("LAUNCHWEAVE_ROOT");
}

}  // namespace
}  // namespace launchweave::platform
