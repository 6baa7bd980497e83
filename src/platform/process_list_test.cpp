/*
 * Tests process listing and name matching. A table of executable, kernel and wanted names is
 * checked against ProcessRunsProgram. A real child run under a chosen program name must be found
 * by ListProcesses and must be gone once reaped, and an absent proc root must give no entries.
 */
#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace launchweave::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProcessList, NameMatching) {
  struct Case {
    const char* exe;
    const char* comm;
    const char* name;
    bool match;
  } cases[] = {
      {"Quillmap", "Quillmap", "Quillmap.exe", true},
      {"quillmap", "quillmap", "QUILLMAP.EXE", true},
      {"Quillmap", "Quillmap", "Quillmap", true},
      {"Quillmap.exe", "Quillmap.exe", "quillmap.exe", true},
      {"Quillmap2", "Quillmap2", "Quillmap.exe", false},
      {"Quillmap", "Quillmap", "Quillmap.ex", false},
      {"Quillmap", "Quillmap", ".exe", false},
      {"Quillmap", "Quillmap", "", false},
      {"", "", "", false},
      // A script started through its "#!" line: the kernel names it, the executable is the shell.
      {"dash", "quillmap.sh", "quillmap.sh", true},
      {"dash", "quillmap.sh", "Quillmap.exe", false},
      // The kernel name is cut to 15 bytes; the executable's name is not.
      {"", "QuillmapInstall", "QuillmapInstaller.exe", true},
      {"", "QuillmapInstall", "QuillmapInstall.exe", true},
      {"", "QuillmapInstal", "QuillmapInstaller", false},
      {"QuillmapInstallerHelper", "QuillmapInstall", "QuillmapInstallerHelper", true},
  };
  // Each case is checked as pid 1. Because "QuillmapInstall" is 15 bytes, it stands for longer
  // names, while "Quillmap.ex" and ".exe" keep their full form and match nothing.
  for (const Case& c : cases) {
    ProcessEntry process{1, c.exe, c.comm};
    EXPECT_EQ(ProcessRunsProgram(process, c.name), c.match)
        << c.exe << " / " << c.comm << " vs " << c.name;
  }
}

TEST(ProcessList, FindsARealProcessByItsProgramName) {
  // A copy of sleep under the product's program name.
  char pattern[] = "/tmp/lw-proc-XXXXXX";
  // mkdtemp replaces the XXXXXX in pattern in place, which then holds the new folder's path.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path program = fs::path(pattern) / "Quillmap";
  fs::copy_file("/bin/sleep", program);
  const pid_t child = fork();
  if (child == 0) {
    execl(program.c_str(), "Quillmap", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  bool found = false;
  // Until the child has called execl, its exe link still names the test program, so the list is
  // polled up to 100 times at 20 ms, about two seconds in all.
  for (int i = 0; i < 100 && !found; ++i) {
    for (const ProcessEntry& p : ListProcesses()) {
      // "quillmap.EXE" matches the copy named "Quillmap" through its form without ".exe".
      if (p.pid == child && ProcessRunsProgram(p, "quillmap.EXE")) found = true;
    }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(found);
  kill(child, SIGKILL);
  // Reaping the killed child removes its /proc entry, which the check below relies on.
  waitpid(child, nullptr, 0);
  for (const ProcessEntry& p : ListProcesses()) {
    EXPECT_FALSE(p.pid == child) << "the process has ended";
  }
  fs::remove_all(pattern);
}

TEST(ProcessList, UnreadableFolderIsAnEmptyList) {
  EXPECT_TRUE(ListProcesses("/no/such/proc").empty());
}

}  // namespace
}  // namespace launchweave::platform
