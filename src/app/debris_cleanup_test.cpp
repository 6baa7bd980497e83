/*
 * Checks that CleanDebrisOfEarlierRuns removes a killed run's folders and keeps its log, while
 * leaving a live run's folders. A forked child builds a logger and an extraction folder under a
 * private TMPDIR, sends their paths through a pipe and waits. The parent kills it, runs the
 * clean-up, checks what went and what stayed, and checks that a second run removes nothing.
 */
#include "app/debris_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/temp_folder.h"

namespace launchweave {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CleanDebrisOfEarlierRuns, AKilledRunsFoldersGoAndItsLogIsKept) {
  char pattern[] = "/tmp/lwdebrisXXXXXX";
  const std::string tmp = mkdtemp(pattern);
  // Every temporary folder in the test then lands under tmp, which is also where the kept log is
  // looked for.
  setenv("TMPDIR", tmp.c_str(), 1);

  // A run killed with -9 half-way through extracting a package.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    Logger logger;
    logger.Debug("the earlier run was here");
    auto extraction = platform::CreateUniqueTempFolder();
    if (extraction) std::ofstream(*extraction + "setup.exe") << "half";
    std::string folders = logger.folder() + "\n" + extraction.value_or("") + "\n";
    if (write(ready[1], folders.data(), folders.size()) < 0) _exit(1);
    close(ready[1]);
    // The child keeps its folders until SIGKILL, so it never closes its logger or copies its own
    // log, as a crashed run would.
    pause();
    _exit(0);
  }
  // The parent must close its own write end: read returns 0 only when no write end is left open,
  // and the child closes its end after writing.
  close(ready[1]);
  std::string reported;
  char buffer[1024];
  ssize_t n;
  while ((n = read(ready[0], buffer, sizeof buffer)) > 0)
    reported.append(buffer, static_cast<size_t>(n));
  close(ready[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::istringstream lines(reported);
  std::string log_folder;
  std::string extraction;
  std::getline(lines, log_folder);
  std::getline(lines, extraction);
  ASSERT_FALSE(log_folder.empty());
  ASSERT_FALSE(extraction.empty());
  std::string log_name;
  // The killed run's log file is the ".txt" file in its log folder, and its name is used to find
  // the kept copy.
  for (const auto& entry : fs::directory_iterator(log_folder)) {
    if (entry.path().extension() == ".txt") log_name = entry.path().filename().string();
  }
  ASSERT_FALSE(log_name.empty());

  // The next run: its own folders, made before the clean-up, are in use and stay.
  Logger logger;
  auto own = platform::CreateUniqueTempFolder();
  ASSERT_TRUE(own);
  // Two folders: the dead child's log folder and its extraction folder. The folders of this
  // process's logger and own are in use.
  EXPECT_EQ(CleanDebrisOfEarlierRuns(logger, "Quillmap"), 2);

  EXPECT_FALSE(fs::exists(log_folder));
  EXPECT_FALSE(fs::exists(extraction));
  EXPECT_TRUE(fs::exists(*own));
  EXPECT_TRUE(fs::exists(logger.path()));
  const fs::path kept = fs::path(tmp) / "Quillmap_log" / log_name;
  EXPECT_NE(ReadAll(kept).find("the earlier run was here"), std::string::npos);
  EXPECT_NE(ReadAll(logger.path()).find("kept the log of an earlier run"), std::string::npos);
  // Nothing is left to clean a second time.
  EXPECT_EQ(CleanDebrisOfEarlierRuns(logger, "Quillmap"), 0);

  platform::DeleteFolderTree(*own);
  // Removes this run's log file and folder, so nothing of the test is left under tmp.
  logger.CloseAndRemove();
  unsetenv("TMPDIR");
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace launchweave
