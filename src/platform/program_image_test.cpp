#include "platform/program_image.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace launchweave::platform {
namespace {

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the probe in a child, from memory as `file` when from_memory, else from its own file with
// `variable` set as a stranger might; returns what it printed. The child holds descriptor 100
// open without close-on-exec.
std::string RunProbe(bool from_memory, const std::string& file, const char* variable) {
  const std::vector<unsigned char> image = ReadBytes(LW_PROBE_PATH);
  std::string probe = LW_PROBE_PATH;
  std::string argument = "--through";
  char* argv[] = {probe.data(), argument.data(), nullptr};
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // Only 0-2 and one descriptor left open without close-on-exec, as libraries leave sockets.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    dup2(0, 100);
    if (variable != nullptr) setenv("LAUNCHWEAVE_PROGRAM_FILE", variable, 1);
    if (from_memory) {
      ExecProgramImage(image, file, argv);
    } else {
      execv(LW_PROBE_PATH, argv);
    }
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "probe failed";
  return text;
}

// From memory, the program also starts with nothing open but 0-2; a plain exec (the second case)
// shows the descriptor that would otherwise cross.
TEST(ProgramImage, TheStartedProgramKnowsTheFileItWasStartedForAndKeepsItFromItsChildren) {
  struct Case {
    const char* name;
    bool from_memory;
    const char* variable;
    std::string expected;
  } cases[] = {
      {"from memory", true, nullptr,
       "path=/opt/Quillmap/QuillmapInstall\ncomm=QuillmapInstall\nvariable=unset\n"
       "argument=--through\ndescriptors=\n"},
      // A program started from its own file never takes another one's path from the environment.
      {"from its file, variable set by someone else", false, "/tmp/elsewhere",
       std::string("path=") + LW_PROBE_PATH +
           "\ncomm=program_image_p\nvariable=unset\nargument=--through\ndescriptors=100\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunProbe(c.from_memory, "/opt/Quillmap/QuillmapInstall", c.variable), c.expected)
        << c.name;
  }
}

TEST(ProgramImage, AnImageThatCannotRunReturnsWithTheReasonAndLeavesNothingBehind) {
  const std::vector<unsigned char> garbage(4096, 0x5a);
  std::string name = "garbage";
  char* argv[] = {name.data(), nullptr};
  errno = 0;
  ExecProgramImage(garbage, "/opt/Quillmap/QuillmapInstall", argv);
  EXPECT_EQ(errno, ENOEXEC);
  EXPECT_EQ(std::getenv("LAUNCHWEAVE_PROGRAM_FILE"), nullptr);
}

}  // namespace
}  // namespace launchweave::platform
