#include "platform/win32_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace launchweave::platform {
namespace {

// Callers compare with these codes: a full disk must read as ERROR_DISK_FULL whichever way the
// volume says it.
TEST(Win32ErrorFromErrno, FullDiskAndFriendsKeepTheirWindowsCodes) {
  const std::pair<int, uint32_t> cases[] = {
      {0, 0},
      {ENOSPC, kErrorDiskFull},
      {EDQUOT, kErrorDiskFull},
      {EFBIG, kErrorFileTooLarge},
      {EIO, kErrorWriteFault},
      {EACCES, 5},
      {EROFS, 5},
      {ENOENT, 2},
      {EHOSTDOWN, 31},
  };
  for (const auto& [error, code] : cases) EXPECT_EQ(Win32ErrorFromErrno(error), code) << error;
}

}  // namespace
}  // namespace launchweave::platform
