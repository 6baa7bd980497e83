#include "support/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace launchweave {
namespace {

std::tm Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(Logger, FileNameAndPrefixFormats) {
  EXPECT_EQ(Logger::FileNameFor(Utc(2024, 1, 7, 9, 5, 3)), "installer_log_20240107090503.txt");
  EXPECT_EQ(Logger::PrefixFor(Utc(2024, 1, 7, 12, 0, 0), 7, kLogError),
            "[20240107 12:00:00   7 ERROR] ");
  EXPECT_EQ(Logger::PrefixFor(Utc(2024, 3, 5, 14, 30, 7), 42, kLogDebug),
            "[20240305 14:30:07  42 DEBUG] ");
  EXPECT_EQ(Logger::PrefixFor(Utc(2024, 3, 5, 14, 30, 7), 999, kLogTrace),
            "[20240305 14:30:07 999 TRACE] ");
}

class LoggerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lwlogXXXXXX";
    dir_ = mkdtemp(pattern);
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    std::filesystem::remove_all(dir_);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(LoggerFileTest, EachLineIsWrittenAndFlushedAtOnce) {
  std::string path;
  std::string folder;
  {
    Logger logger;
    path = logger.path();
    folder = logger.folder();
    ASSERT_TRUE(logger.is_open());
    EXPECT_EQ(path.rfind(dir_ + "/", 0), 0u);
    logger.Debug("EMSetProperty");
    logger.Error("%s failed with: %x", "Thread", 0x80004005u);
    std::string text = Read(path);  // readable before the logger closes: flushed per line
    std::regex line(R"(\[\d{8} \d\d:\d\d:\d\d [ \d]{2}\d DEBUG\] EMSetProperty\n)"
                    R"(\[\d{8} \d\d:\d\d:\d\d [ \d]{2}\d ERROR\] Thread failed with: 80004005\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    logger.Close();
    logger.Debug("dropped after close");
    EXPECT_EQ(Read(path), text);
  }
  EXPECT_FALSE(std::filesystem::exists(folder));  // destruction removes the private folder
}

TEST_F(LoggerFileTest, NoTemporaryFolderMeansNoLog) {
  setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
  Logger logger;
  EXPECT_TRUE(logger.path().empty());
  EXPECT_FALSE(logger.is_open());
  logger.Debug("nothing happens");
}

}  // namespace
}  // namespace launchweave
