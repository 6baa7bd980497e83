/*
 * Drives the environment operations through the OperationTest fixture's Call and checks each
 * answer's HRESULT and value, the log lines, and the values written under the framework key. The
 * running Windows release is emulated through LAUNCHWEAVE_WINDOWS_VERSION, which TearDown unsets
 * after each test. The OS language is steered through LC_ALL, which that test saves and restores
 * itself.
 */
#include "operations/environment_operations.h"

#include "operations/operation_test_fixture.h"
#include "support/property_store.h"
#include "support/registry.h"

namespace launchweave::operations::testing {
namespace {

class EnvironmentOperations : public OperationTest {
 protected:
  // Unsetting the variable keeps one test's emulated release from leaking into the next.
  void TearDown() override {
    unsetenv("LAUNCHWEAVE_WINDOWS_VERSION");
    OperationTest::TearDown();
  }
  // Reads a value stored under the framework key, or nullopt when none was written.
  std::optional<std::string> Setting(const char* name) {
    return registry::ReadText(shared_.context->framework_key(), name);
  }
};

// "jp" gives 5, while "JP", "ja", "en " (with a trailing space) and unknown codes give 0, so code
// lookup is exact and case-sensitive. The LANGIDs 3082 and 2058 share row 6. 0x10409 is masked to
// 0x409 and gives the same row as 2057.
TEST_F(EnvironmentOperations, LanguageNumbers) {
  struct Case {
    const char* operation;
    Variant argument;
    int expected;
  } cases[] = {
      {"getParsedInstallLanguage", S("jp"), 5},
      {"getParsedInstallLanguage", S("JP"), 0},
      {"getParsedInstallLanguage", S("ja"), 0},
      {"getParsedInstallLanguage", S("other"), 0},
      {"getParsedInstallLanguage", S("zu"), 107},
      {"getParsedInstallLanguage", S("en "), 0},
      {"getLanguageByID", I(3082), 6},
      {"getLanguageByID", I(2058), 6},
      {"getLanguageByID", I(1050), 29},
      {"getLanguageByID", I(2057), 1},
      {"getLanguageByID", I(0x10409), 1},
      {"getLanguageByID", I(5146), 25},
      {"getLanguageByID", I(0), 0},
  };
  for (const Case& c : cases) {
    // The trace joins the text and the integer, so a case is identifiable whichever kind of
    // argument it uses.
    SCOPED_TRACE(std::string(c.operation) + " " + c.argument.bstr + std::to_string(c.argument.i4));
    CallResult call = Call(c.operation, {c.argument});
    ASSERT_EQ(call.hr, platform::S_OK);
    EXPECT_EQ(call.value, I(c.expected));
  }
}

TEST_F(EnvironmentOperations, OsLanguageFollowsTheLocale) {
  // The value is copied because a later setenv may invalidate the pointer getenv returned.
  const char* saved = std::getenv("LC_ALL");
  std::string keep = saved != nullptr ? saved : "";
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(Call("getOSLang", {}).value, I(3));
  setenv("LC_ALL", "pt_BR.UTF-8", 1);
  EXPECT_EQ(Call("getOSLang", {}).value, I(7));
  if (saved != nullptr) {
    setenv("LC_ALL", keep.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

// One setLang call sets the "lang" property, the context's install language and the stored
// setting. 108 (one past "zu"'s row 107) and -1 are rejected and leave all three as they were.
TEST_F(EnvironmentOperations, SetLangMakesTheRowTheInstallLanguage) {
  EXPECT_EQ(Call("setLang", {I(5)}).hr, platform::S_OK);
  EXPECT_EQ(shared_.context->properties().GetProperty("lang"), "jp");
  EXPECT_EQ(shared_.context->GetInstallLanguage(), "Japanese");
  EXPECT_EQ(Setting("install_language"), "Japanese");
  for (int outside : {108, -1}) {
    EXPECT_EQ(Call("setLang", {I(outside)}).hr, platform::STG_E_INVALIDPARAMETER) << outside;
  }
  EXPECT_EQ(Setting("install_language"), "Japanese");
  EXPECT_EQ(shared_.context->properties().GetProperty("lang"), "jp");
}

// The cases run in order and each checks the stored status after its call. After 71 and -1 the
// status stays at the previous 70. After 0 it becomes 0, and INT32_MAX is rejected with 0 kept.
TEST_F(EnvironmentOperations, SetInstallStatusAcceptsZeroToSeventyOnly) {
  struct Case {
    int32_t status;
    HRESULT hr;
    int32_t stored;
  } cases[] = {
      {70, platform::S_OK, 70},
      {71, platform::STG_E_INVALIDPARAMETER, 70},
      {-1, platform::STG_E_INVALIDPARAMETER, 70},
      {0, platform::S_OK, 0},
      {2147483647, platform::STG_E_INVALIDPARAMETER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(Call("setInstallStatus", {I(c.status)}).hr, c.hr);
    EXPECT_EQ(shared_.context->GetStatus(), c.stored);
    EXPECT_EQ(Setting("status"), std::to_string(c.stored));
    // Each status is logged even when it is rejected.
    EXPECT_TRUE(Logged("EMSetInstallStatus: " + std::to_string(c.status)));
  }
}

TEST_F(EnvironmentOperations, SetChannelIsKeptAndWritten) {
  EXPECT_EQ(Call("setChannel", {S("beta")}).hr, platform::S_OK);
  EXPECT_EQ(shared_.context->GetChannel(), "beta");
  EXPECT_EQ(Setting("channel"), "beta");
  EXPECT_TRUE(Logged("EMSetChannel: beta"));
}

// Every case passes "x86" as the bitness, which never excludes, so only the release decides.
// "Windows 95" and "windows 10" are unknown names needing 6.1: 6.0 fails and 6.1 or 10.0 passes.
// 11.0 meets "Windows 10" by its major alone.
TEST_F(EnvironmentOperations, CheckOsAgainstTheEmulatedRelease) {
  struct Case {
    const char* running;
    const char* release;
    bool valid;
  } cases[] = {
      {"6.3", "Windows 10", false},    {"6.3", "Windows 8.1", true},
      {"6.1", "Windows 7 SP1", true},  {"6.1", "Windows 7", true},
      {"6.0", "Windows 7 SP1", false}, {"6.0", "Windows Vista", true},
      {"5.1", "Windows XP", true},     {"6.0", "Windows 95", false},
      {"6.1", "Windows 95", true},     {"10.0", "Windows 10", true},
      {"10.0", "windows 10", true},  // unknown name: 6.1 is required
      {"6.2", "Windows 8.1", false},   {"11.0", "Windows 10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.running) + " " + c.release);
    setenv("LAUNCHWEAVE_WINDOWS_VERSION", c.running, 1);
    CallResult call = Call("checkOS", {S(c.release), S("x86")});
    ASSERT_EQ(call.hr, platform::S_OK);
    EXPECT_EQ(call.value, B(c.valid));
    EXPECT_TRUE(Logged(c.valid ? "EMCheckOS Result : OS valid" : "EMCheckOS Result : OS invalid"));
  }
  // This is the log name from checkOS's table row.
  EXPECT_TRUE(Logged("EMCheckOS"));
  // getOSVersion reports the emulated release as "major.minor".
  setenv("LAUNCHWEAVE_WINDOWS_VERSION", "6.3", 1);
  EXPECT_EQ(Call("getOSVersion", {}).value, S("6.3"));
}

// An upper-case "X64" on an x64 machine does not exclude, so the release alone decides and
// OSBitNotSupport stays empty.
TEST_F(EnvironmentOperations, CheckOsWithX64OnThisMachine) {
  // This test machine is 64-bit: "x64" is then only the release check.
  ASSERT_EQ(shared_.context->architecture(), "x64");
  setenv("LAUNCHWEAVE_WINDOWS_VERSION", "10.0", 1);
  EXPECT_EQ(Call("checkOS", {S("Windows 10"), S("X64")}).value, B(true));
  EXPECT_EQ(shared_.context->properties().GetProperty("OSBitNotSupport"), "");
}

// Case is ignored on both sides. Only x64 wanted on an x86 machine excludes.
TEST(Bitness, OnlyX64OnAnX86MachineExcludes) {
  EXPECT_TRUE(BitnessExcludes("x64", "x86"));
  EXPECT_TRUE(BitnessExcludes("X64", "X86"));
  EXPECT_FALSE(BitnessExcludes("x64", "x64"));
  EXPECT_FALSE(BitnessExcludes("x86", "x86"));
  EXPECT_FALSE(BitnessExcludes("amd64", "x86"));
}

}  // namespace
}  // namespace launchweave::operations::testing
