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
    EXPECT_TRUE(values.insert(kHresultNames[i].value).second) << kHresultNames[i].name;
    EXPECT_TRUE(names.insert(kHresultNames[i].name).second) << kHresultNames[i].name;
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
  EXPECT_EQ(HresultName(MakeHresult(0x80001234)), "0x80001234");
}

}  // namespace
}  // namespace launchweave::platform
