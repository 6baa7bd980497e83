/*
 * Tests the window program's side of program_file. The probe is run with various first arguments,
 * and its printed path, kernel name, argc and first argument are compared. A program written with
 * WriteProgramFile is checked for mode 0700, run, and refused over existing entries.
 * WindowProgramArguments is compared with an expected list. RunAndRead forks, sends the child's
 * standard output into a pipe and execs, returning the output, or "probe failed" on a non-zero or
 * abnormal exit.
 */
#include "platform/program_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"

namespace launchweave::platform {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs program with args and returns what it printed.
std::string RunAndRead(const std::string& program, std::vector<std::string> args) {
  // The program path becomes argv[0], so the probe's own file name is what its kernel name shows
  // when nothing is adopted.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent closes its write end, or read would never see end of file after the child exits.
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

class ProgramFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file holds "installer", 9 bytes, which the last test uses to tell that nothing was
    // written through the link.
    std::ofstream(scratch_ / "QuillmapInstall") << "installer";
    fs::create_symlink(scratch_ / "QuillmapInstall", scratch_ / "link");
  }
  launchweave::testing::ScratchFolder scratch_;
};

// The window program takes the installer file from its first argument only, and only a real file
// named by an absolute path; the environment plays no part.
TEST_F(ProgramFile, TheWindowProgramStandsForTheInstallerFileItsFirstArgumentNames) {
  const std::string installer = scratch_ / "QuillmapInstall";
  const std::string probe = LW_PROBE_PATH;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"named first",
       {kInstallerFileOption + installer, "--through"},
       "path=" + installer + "\ncomm=QuillmapInstall\nargc=2\nargument=--through\n"},
      {"not named",
       {"--through"},
       "path=" + probe + "\ncomm=program_file_pr\nargc=2\nargument=--through\n"},
      {"named later",
       {"--through", kInstallerFileOption + installer},
       "path=" + probe + "\ncomm=program_file_pr\nargc=3\nargument=--through\n"},
      {"relative path",
       {std::string(kInstallerFileOption) + "QuillmapInstall"},
       "path=" + probe +
           "\ncomm=program_file_pr\nargc=2\nargument=--installer-file=" + "QuillmapInstall\n"},
      {"a link",
       {kInstallerFileOption + (scratch_ / "link")},
       "path=" + probe + "\ncomm=program_file_pr\nargc=2\nargument=--installer-file=" +
           (scratch_ / "link") + "\n"},
      {"missing file",
       {kInstallerFileOption + (scratch_ / "gone")},
       "path=" + probe + "\ncomm=program_file_pr\nargc=2\nargument=--installer-file=" +
           (scratch_ / "gone") + "\n"},
  };
  // The probe's own kernel name is "program_file_pr", its file name cut to 15 bytes. "named first"
  // gives argc 2 because three arguments lose the option, while a rejected option stays as argv[1]
  // with argc unchanged.
  for (const Case& c : cases) EXPECT_EQ(RunAndRead(probe, c.args), c.expected) << c.name;
}

TEST_F(ProgramFile, WrittenProgramRunsFromItsFileAndNeverReplacesAnEntry) {
  const std::vector<unsigned char> image = ReadBytes(LW_PROBE_PATH);
  const std::string program = scratch_ / "window";
  ASSERT_TRUE(WriteProgramFile(program, image));
  struct stat st {};
  ASSERT_EQ(lstat(program.c_str(), &st), 0);
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits, so any extra bit fails
  // the check.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(RunAndRead(program, {"x"}), "path=" + program + "\ncomm=window\nargc=2\nargument=x\n");

  // Each name already exists, as the written program, a regular file and a link, and each must
  // fail with EEXIST.
  for (const char* taken : {"window", "QuillmapInstall", "link"}) {
    errno = 0;
    EXPECT_FALSE(WriteProgramFile(scratch_ / taken, image)) << taken;
    EXPECT_EQ(errno, EEXIST) << taken;
  }
  EXPECT_EQ(ReadBytes(scratch_ / "QuillmapInstall").size(), 9u);  // not written through the link
}

TEST(WindowProgramArguments, ProgramThenInstallerFileThenTheArgumentsAsGiven) {
  const char* argv[] = {"/dl/QuillmapInstall", "run=1", "a b", "", nullptr};
  // argv[0] is dropped in favour of the program path; empty arguments and arguments with spaces
  // pass through unchanged.
  EXPECT_EQ(WindowProgramArguments("/tmp/f/w", "/tmp/f/QuillmapInstall", 4, argv),
            (std::vector<std::string>{"/tmp/f/w", "--installer-file=/tmp/f/QuillmapInstall",
                                      "run=1", "a b", ""}));
}

}  // namespace
}  // namespace launchweave::platform
