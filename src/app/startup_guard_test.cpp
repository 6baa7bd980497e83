#include "app/startup_guard.h"

#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace launchweave {
namespace {

// The installer's copies find the file that the user started in "shortcut=", whatever its path
// holds: the launcher's command lines must split back into that very path.
TEST(StartupGuard, ShortcutCarriesAnyPathWhole) {
  const char* paths[] = {
      "/home/u/Downloads/QuillmapInstall",
      "/home/u/My Downloads/Quillmap \"beta\" Setup",
      "/home/u/a\\\"b/QuillmapInstall",
      "/home/u/back\\slash\\",
      "/home/u/odd\"",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    for (const std::string& line :
         {FirstRunCommandLine(" /qn", path), NewVersionCommandLine(" /qn", path),
          ReplacerCommandLine(NewVersionCommandLine("", path), 3, 42)}) {
      const std::vector<std::string> args = platform::SplitCommandLine(line);
      ASSERT_GE(args.size(), 3u) << line;
      EXPECT_EQ(launch::Shortcut(args), std::string(path)) << line;
      EXPECT_TRUE(launch::IsInstallerInstance(args)) << line;
      EXPECT_EQ(args.back().starts_with("parentProcessID=") ? "42" : "",
                launch::GetArgValue(args, "parentProcessID"));
    }
  }
}

}  // namespace
}  // namespace launchweave
