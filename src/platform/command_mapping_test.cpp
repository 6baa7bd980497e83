/*
 * Checks that MapCommandLine sends msiexec, in any case, with a path or with .exe, to lw-msiexec.
 * cmd's /c must become /bin/sh -c with the raw rest, and other programs must be left as they are.
 * InstallerExitCode must restore installer codes from their low byte.
 */
#include "platform/command_mapping.h"

#include <gtest/gtest.h>

namespace launchweave::platform {
namespace {

TEST(CommandMapping, MapsWindowsProgramsAndLeavesOthers) {
  struct Case {
    const char* line;
    std::string program;
    std::vector<std::string> argv;
    bool windows_installer;
  };
  // The quoted log path shows the split removing quotes and keeping the blank inside. The /X case
  // shows a switch joined to its value passing through as one argument.
  const Case cases[] = {
      {R"(msiexec.exe /uninstall {6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1A00} /qn /norestart /l*v "/tmp/q log/remove.log")",
       "lw-msiexec",
       {"lw-msiexec", "/uninstall", "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1A00}", "/qn", "/norestart",
        "/l*v", "/tmp/q log/remove.log"},
       true},
      {R"("C:\Windows\System32\MsiExec.EXE" /X{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1A00})",
       "lw-msiexec",
       {"lw-msiexec", "/X{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1A00}"},
       true},
      {"MSIEXEC /f {X} /qn", "lw-msiexec", {"lw-msiexec", "/f", "{X}", "/qn"}, true},
      {R"(cmd.exe /c echo "a  b" > out.txt)",
       "/bin/sh",
       {"/bin/sh", "-c", R"(echo "a  b" > out.txt)"},
       false},
      {"CMD /S /C   rm -f x", "/bin/sh", {"/bin/sh", "-c", "rm -f x"}, false},
      // cmd without /c, and programs that only resemble the names, run as they are.
      {"cmd.exe", "cmd.exe", {"cmd.exe"}, false},
      {"/usr/bin/msiexec-helper /i x",
       "/usr/bin/msiexec-helper",
       {"/usr/bin/msiexec-helper", "/i", "x"},
       false},
      {R"("/opt/Quill map/setup" /quiet)",
       "/opt/Quill map/setup",
       {"/opt/Quill map/setup", "/quiet"},
       false},
  };
  for (const auto& c : cases) {
    MappedCommand mapped = MapCommandLine(c.line);
    EXPECT_EQ(mapped.program, c.program) << c.line;
    EXPECT_EQ(mapped.argv, c.argv) << c.line;
    EXPECT_EQ(mapped.windows_installer, c.windows_installer) << c.line;
  }
}

TEST(CommandMapping, RestoresInstallerCodesFromTheLowByte) {
  const uint32_t codes[] = {0,    1602, 1603, 1605, 1612, 1618, 1619,
                            1620, 1622, 1624, 1638, 1639, 1641, 3010};
  // Each code is cut to its low byte, as an 8-bit exit status would be, and must come back whole.
  // 0 maps to itself because no listed code has a low byte of 0.
  for (uint32_t code : codes) EXPECT_EQ(InstallerExitCode(static_cast<int>(code & 0xFF)), code);
  // 1 matches no listed low byte, so it is returned as it is.
  EXPECT_EQ(InstallerExitCode(1), 1u);
  EXPECT_EQ(InstallerExitCode(137), 137u);  // killed by a signal: left alone
}

}  // namespace
}  // namespace launchweave::platform
