#include "platform/com/hresult.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace launchweave::platform::com {
namespace {

TEST(Hresult, EveryNamedCodeIsUniqueAndFindsItsName) {
  std::set<HRESULT> values;
  std::set<std::string> names;
  for (const auto& entry : HresultNames()) {
    EXPECT_TRUE(values.insert(entry.value).second) << entry.name << " reuses a value";
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " twice";
    EXPECT_STREQ(HresultName(entry.value), entry.name);
    // Success codes have no severity bit; everything else in the table is a failure.
    EXPECT_EQ(SUCCEEDED(entry.value), entry.value == S_OK || entry.value == S_FALSE) << entry.name;
  }
  EXPECT_EQ(HresultName(MakeHresult(0x80041234u)), nullptr);
}

TEST(Hresult, InternetCodesAreTheWin32FormOfTheirErrors) {
  struct Case {
    HRESULT hr;
    int win32;
  } cases[] = {
      {HRESULT_INTERNET_TIMEOUT, 12002},
      {HRESULT_INTERNET_INTERNAL_ERROR, 12004},
      {HRESULT_INTERNET_INVALID_URL, 12005},
      {HRESULT_INTERNET_NAME_NOT_RESOLVED, 12007},
      {HRESULT_INTERNET_OPERATION_CANCELLED, 12017},
      {HRESULT_INTERNET_INCORRECT_FORMAT, 12027},
      {HRESULT_INTERNET_CANNOT_CONNECT, 12029},
      {E_OUTOFMEMORY, 14},
      {E_ACCESSDENIED, 5},
      {E_INVALIDARG, 87},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hr, HRESULT_FROM_WIN32(c.win32)) << c.win32;
  EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_INTERNET_OPERATION_CANCELLED), 0x80072EF1u);
  EXPECT_EQ(static_cast<std::uint32_t>(E_ABORT), 0x80004004u);
}

TEST(Hresult, FromWin32PassesZeroAndNegativeValues) {
  EXPECT_EQ(HRESULT_FROM_WIN32(0), 0);
  EXPECT_EQ(HRESULT_FROM_WIN32(-5), -5);
  EXPECT_EQ(HRESULT_FROM_WIN32(E_FAIL), E_FAIL);
  // Only the low 16 bits of a large code survive.
  EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(0x12345)), 0x80072345u);
}

TEST(Hresult, ErrnoMapsToWin32Errors) {
  EXPECT_EQ(HresultFromErrno(ENOENT), HRESULT_FILE_NOT_FOUND);
  EXPECT_EQ(HresultFromErrno(EACCES), E_ACCESSDENIED);
  EXPECT_EQ(HresultFromErrno(ENOSPC), HRESULT_DISK_FULL);
  EXPECT_EQ(HresultFromErrno(0), S_OK);
  EXPECT_TRUE(FAILED(HresultFromErrno(12345)));
}

}  // namespace
}  // namespace launchweave::platform::com
