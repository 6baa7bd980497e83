/*
 * Pins the result code names and the download, install and network translations to exact values,
 * so that a change to a table or a switch in the translation code shows up as a failing case here.
 */
#include "workflow/result_codes.h"

#include <gtest/gtest.h>

#include <set>

namespace launchweave::workflow {
namespace {

using platform::MakeHresult;

// Every code from 0 to 14 must have a distinct, non-empty name; insert returning false flags a
// duplicate.
TEST(ResultCodes, EveryCodeHasItsPageName) {
  std::set<std::string> names;
  for (int code = 0; code < kResultCodeCount; ++code) {
    std::string name = ResultCodeName(code);
    EXPECT_FALSE(name.empty()) << code;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  EXPECT_STREQ(ResultCodeName(kUnknowError), "UnknowError");
  EXPECT_STREQ(ResultCodeName(kNewerInstalled), "NewerInstalled");
  EXPECT_STREQ(ResultCodeName(15), "");
}

TEST(ResultCodes, DownloadTranslation) {
  struct Case {
    uint32_t hr;
    int32_t code;
    bool retried;
  };
  // Each row gives an HRESULT, the code it must translate to and whether the download retries it;
  // the last two rows show an HRESULT outside the switch becoming UnknowError yet still being
  // retried.
  const Case cases[] = {
      {0, kNoError, false},
      {1, kFailure, true},
      {0x800C0005, kFailure, true},
      {0x800C0008, kFailure, true},
      {0x800C000B, kFailure, true},
      {0x80004004, kAbort, false},
      {0x80070070, kDiskFull, false},
      {0x800C0006, kFileNotExist, false},
      {0x80072EE7, kUnknowError, true},
      {0x80072EF1, kUnknowError, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TransferDownloadError(nullptr, MakeHresult(c.hr)), c.code) << std::hex << c.hr;
    EXPECT_EQ(IsRetriedDownloadError(MakeHresult(c.hr)), c.retried) << std::hex << c.hr;
  }
}

TEST(ResultCodes, InstallTranslation) {
  struct Case {
    uint32_t exit_code;
    int32_t code;
  };
  // Values the switch does not name, small or large, fall to UnknowError.
  const Case cases[] = {
      {0, kNoError},    {1602, kCancelled}, {1618, kOtherInstalling}, {1641, kReboot},
      {3010, kReboot},  {1603, kFailure},   {1638, kUnknowError},     {0xC0000005, kUnknowError},
      {1, kUnknowError}};
  for (const auto& c : cases) EXPECT_EQ(TransferInstallError(nullptr, c.exit_code), c.code);
}

// down and up stand for the connection check failing and succeeding; only Failure and FileNotExist
// may change, and only when the check fails.
TEST(ResultCodes, NetworkRefinementOnlyForFailureAndMissingFile) {
  auto down = [](const std::string&) { return false; };
  auto up = [](const std::string&) { return true; };
  EXPECT_EQ(RefineNetworkResult(kFileNotExist, "https://x/", down), kNoNetwork);
  EXPECT_EQ(RefineNetworkResult(kFailure, "https://x/", down), kNoNetwork);
  EXPECT_EQ(RefineNetworkResult(kFileNotExist, "https://x/", up), kFileNotExist);
  EXPECT_EQ(RefineNetworkResult(kAbort, "https://x/", down), kAbort);
  EXPECT_EQ(RefineNetworkResult(kMd5Error, "https://x/", down), kMd5Error);
}

}  // namespace
}  // namespace launchweave::workflow
