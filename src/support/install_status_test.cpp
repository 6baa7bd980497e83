/*
 * Checks that kInstallStatuses repeats no code or name, that InstallStatusName finds each row, and
 * that codes outside the table map to "".
 */
#include "support/install_status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace launchweave {
namespace {

TEST(InstallStatus, EveryCodeHasOneNameAndNumbersOutsideTheTableHaveNone) {
  std::set<int32_t> codes;
  std::set<std::string> names;
  for (const InstallStatusRow& row : kInstallStatuses) {
    EXPECT_TRUE(codes.insert(row.code).second) << row.code;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_STREQ(InstallStatusName(row.code), row.name);
  }
  // The bare bases and base plus 4 have no row, since only completed, error and canceled are added
  // to each base.
  for (int32_t code : {7, 70, 74, 80, 90, 94, -1})
    EXPECT_STREQ(InstallStatusName(code), "") << code;
  // The maintenance statuses follow the plain ones at their bases.
  EXPECT_STREQ(InstallStatusName(kStatusRemoveBase + kStatusError), "remove error occurred");
}

}  // namespace
}  // namespace launchweave
