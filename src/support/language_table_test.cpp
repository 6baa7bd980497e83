#include "support/language_table.h"

#include <gtest/gtest.h>

namespace launchweave {
namespace {

TEST(LanguageTable, RowsAndCodes) {
  EXPECT_STREQ(LanguageAt(0)->code, "other");
  EXPECT_STREQ(LanguageAt(5)->name, "Japanese");
  EXPECT_STREQ(LanguageAt(14)->code, "af");
  EXPECT_STREQ(LanguageAt(29)->code, "hr");
  EXPECT_STREQ(LanguageAt(80)->code, "sr");
  EXPECT_STREQ(LanguageAt(107)->code, "zu");
  EXPECT_EQ(LanguageAt(108), nullptr);
  EXPECT_EQ(LanguageAt(-1), nullptr);
  struct Case {
    const char* code;
    int row;
  };
  for (const Case& c : {Case{"jp", 5}, Case{"JP", 0}, Case{"ja", 0}, Case{"other", 0},
                        Case{"tw", 13}, Case{"zu", 107}, Case{"", 0}}) {
    EXPECT_EQ(LanguageIndexForCode(c.code), c.row) << c.code;
  }
}

TEST(LanguageTable, WindowsIdentifiers) {
  struct Case {
    int id;
    int row;
  };
  const Case cases[] = {
      {3082, 6},  {2058, 6},  {1050, 29}, {2057, 1},  {1033, 1},   {4122, 29},
      {2074, 80}, {5146, 25}, {1054, 92}, {0x10409, 1}, {26, 0},  {0x7FF, 0},
      {1041, 5},  {1028, 13}, {2052, 12}, {1078, 14},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageIndexForLangId(c.id), c.row) << c.id;
}

}  // namespace
}  // namespace launchweave
