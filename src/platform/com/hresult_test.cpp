/*
 * Checks the HRESULT table and helpers from hresult.h. Each entry of kHresultNames must have its
 * own code and its own name, and HresultName must find that name. The constants and
 * HresultFromWin32 must give the expected numbers, and the internet codes must be the Win32 form
 * of their error numbers. Succeeded must hold only for S_OK and S_FALSE among the named codes.
 */
#include "platform/com/hresult.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace launchweave::platform {
namespace {

TEST(Hresult, EveryCodeHasOneUniqueName) {
  std::set<HRESULT> values;
  std::set<std::string> names;
  for (int i = 0; i < kHresultNameCount; ++i) {
    // set::insert reports false for a value already present, so a second entry with the same code
    // or name fails here, and the message names that entry.
    EXPECT_TRUE(values.insert(kHresultNames[i].value).second) << kHresultNames[i].name;
    EXPECT_TRUE(names.insert(kHresultNames[i].name).second) << kHresultNames[i].name;
    // The lookup by value must return this entry's own name, so two names for one code would also
    // fail here.
    EXPECT_EQ(HresultName(kHresultNames[i].value), kHresultNames[i].name);
  }
}

TEST(Hresult, NumbersMatchWindows) {
  EXPECT_EQ(static_cast<uint32_t>(E_FAIL), 0x80004005U);
  EXPECT_EQ(static_cast<uint32_t>(STG_E_INVALIDPARAMETER), 0x80030057U);
  EXPECT_EQ(HresultFromWin32(5), E_ACCESSDENIED);
  EXPECT_EQ(HresultFromWin32(2), HRESULT_FILE_NOT_FOUND);
  // The page sees the code as a signed 32-bit number.
  EXPECT_EQ(DISP_E_TYPEMISMATCH, -2147352571);
  EXPECT_EQ(static_cast<uint32_t>(DISP_E_BADPARAMCOUNT), 0x8002000EU);
  EXPECT_EQ(static_cast<uint32_t>(DISP_E_UNKNOWNNAME), 0x80020006U);
  EXPECT_EQ(static_cast<uint32_t>(DISP_E_MEMBERNOTFOUND), 0x80020003U);
  EXPECT_EQ(HresultFromWin32(0), S_OK);
  // A code with no table entry comes back as its hexadecimal text.
  EXPECT_EQ(HresultName(MakeHresult(0x80001234)), "0x80001234");
}

TEST(Hresult, InternetCodesAreTheWin32FormOfTheirErrors) {
  struct Case {
    HRESULT hr;
    uint32_t win32;
  } cases[] = {
      {HRESULT_INTERNET_TIMEOUT, 12002},
      {HRESULT_INTERNET_INTERNAL_ERROR, 12004},
      {HRESULT_INTERNET_INVALID_URL, 12005},
      {HRESULT_INTERNET_UNRECOGNIZED_SCHEME, 12006},
      {HRESULT_INTERNET_NAME_NOT_RESOLVED, 12007},
      {HRESULT_INTERNET_OPERATION_CANCELLED, 12017},
      {HRESULT_INTERNET_INCORRECT_FORMAT, 12027},
      {HRESULT_INTERNET_CANNOT_CONNECT, 12029},
      {HRESULT_INTERNET_CONNECTION_RESET, 12031},
      {HRESULT_INTERNET_INVALID_CA, 12045},
      {HRESULT_HTTP_INVALID_SERVER_RESPONSE, 12152},
      {HRESULT_INTERNET_SECURITY_CHANNEL_ERROR, 12157},
      {HRESULT_FILE_NOT_FOUND, 2},
      {HRESULT_DISK_FULL, 112},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hr, HresultFromWin32(c.win32)) << c.win32;
  // 12017 is 0x2EF1, so its Win32 form is 0x8007 followed by 2EF1; this pins the exact number as
  // well as the pairing above.
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_INTERNET_OPERATION_CANCELLED), 0x80072EF1U);
  EXPECT_EQ(HresultName(HRESULT_INTERNET_OPERATION_CANCELLED),
            "HRESULT_INTERNET_OPERATION_CANCELLED");
}

TEST(Hresult, OnlyTheSuccessCodesSucceed) {
  for (int i = 0; i < kHresultNameCount; ++i) {
    HRESULT hr = kHresultNames[i].value;
    // S_FALSE is the only named success besides S_OK; every other entry must report failure.
    EXPECT_EQ(Succeeded(hr), hr == S_OK || hr == S_FALSE) << kHresultNames[i].name;
  }
}

}  // namespace
}  // namespace launchweave::platform
