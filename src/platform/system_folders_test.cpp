/*
 * Checks the folder layout under a fake root and the rewrite for paths inside, beside, above and
 * outside System32, expecting a rewrite only on a 64-bit architecture. It also checks that nested
 * ScopedFsRedirectionOff objects switch the rewrite off and that leaving them switches it back on.
 */
#include "platform/system_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/sysinfo.h"

namespace launchweave::platform {
namespace {

TEST(SystemFolders, ThirtyTwoBitProgramsAreRedirected) {
  setenv("LAUNCHWEAVE_ROOT", "/machine", 1);
  EXPECT_EQ(SystemFolder(), "/machine/Windows/System32");
  EXPECT_EQ(SystemWow64Folder(), "/machine/Windows/SysWOW64");
  // NativeProcessorArchitecture returns only 0, 6, 9 or 12, so nonzero here means exactly what
  // IsNative64Bit accepts.
  const bool native64 = NativeProcessorArchitecture() != 0;
  struct Case {
    const char* path;
    const char* redirected;
  } cases[] = {
      {"/machine/Windows/System32/a.dll", "/machine/Windows/SysWOW64/a.dll"},
      {"/machine/Windows/System32/drivers/x.sys", "/machine/Windows/SysWOW64/drivers/x.sys"},
      {"/machine/Windows/System32", "/machine/Windows/SysWOW64"},
      {"/machine//Windows/./System32/a.dll", "/machine/Windows/SysWOW64/a.dll"},
      {"/machine/Windows/System32x/a.dll", "/machine/Windows/System32x/a.dll"},
      {"/machine/Windows/system32/a.dll", "/machine/Windows/system32/a.dll"},
      {"/machine/Windows/System32/../a.dll", "/machine/Windows/System32/../a.dll"},
      {"/other/Windows/System32/a.dll", "/other/Windows/System32/a.dll"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedirectedSystemPath(c.path), native64 ? c.redirected : c.path) << c.path;
  }
  {
    ScopedFsRedirectionOff off;
    // Two live objects raise the counter to 2; both must end before redirection returns.
    ScopedFsRedirectionOff nested;
    EXPECT_EQ(RedirectedSystemPath(cases[0].path), cases[0].path);
  }
  EXPECT_EQ(RedirectedSystemPath(cases[0].path), native64 ? cases[0].redirected : cases[0].path);
  unsetenv("LAUNCHWEAVE_ROOT");
}

}  // namespace
}  // namespace launchweave::platform
