/*
 * Checks the TaskLock run-state protocol through a task with no network, then IObject reference
 * counting and the download logger's formatting and cutting of messages. Each TaskLock test calls
 * Begin, Enter, Leave and Finish by hand in the order a real task would, then reads the close
 * count, the fixed result and the raw run state.
 */
#include "downloader/task_lock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "downloader/download_logger.h"
#include "downloader/object.h"

namespace downloader {
namespace {

// The protocol without a network: counts close actions and keeps the fixed result.
class FakeTask : public TaskLock<FakeTask> {
 public:
  using TaskLock::Begin;
  using TaskLock::Enter;
  using TaskLock::Finish;
  using TaskLock::Leave;
  using TaskLock::run_state;

  int closes = 0;
  int result = 0;

 private:
  friend class TaskLock<FakeTask>;
  // Finish(-7) never changes the result. Leave lowers the count before calling this, and Finish
  // sets the finishing bit before calling it, so the bit is always set here and the nested Finish
  // only ORs it in again.
  void CloseAction() {
    ++closes;
    // The close action runs under the task lock; a re-entrant lock lets it call back in.
    Finish(-7);
  }
  void SetResult(int r) { result = r; }
};

constexpr int kCancel = static_cast<int>(0x80072EF1u);
constexpr int kFailure = static_cast<int>(0x80072EFBu);

TEST(TaskLock, CancelBeforeStartDoesNothingAndTheTaskStillRuns) {
  FakeTask task;
  // The created state 0xFFFFFFFF already has the finishing bit set, so this Finish neither stores
  // a result nor closes. Begin below still turns -1 into 1.
  task.Finish(kCancel);
  EXPECT_EQ(task.closes, 0);
  EXPECT_EQ(task.result, 0);
  task.Begin();
  EXPECT_EQ(task.run_state(), 1);
  task.Leave();
  task.Finish(0);
  EXPECT_EQ(task.closes, 1);
  EXPECT_EQ(task.result, 0);
}

TEST(TaskLock, FirstFinishFixesTheResultAndTheLastLeaveCloses) {
  struct Case {
    const char* name;
    int first;
    int second;
  } cases[] = {
      {"failure then cancel keeps the failure", kFailure, kCancel},
      {"cancel then failure keeps the cancel code", kCancel, kFailure},
      {"double cancel", kCancel, kCancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTask task;
    task.Begin();               // Start is inside
    ASSERT_TRUE(task.Enter());  // and a handler
    // The state goes to 1 after Begin and 2 after Enter, then to 0x80000002. The first Finish
    // stores its code, and the second sees the bit and is ignored.
    task.Finish(c.first);
    task.Finish(c.second);
    EXPECT_EQ(task.result, c.first);
    EXPECT_EQ(task.closes, 0);   // still two inside
    EXPECT_FALSE(task.Enter());  // finishing: handlers are turned away
    task.Leave();
    EXPECT_EQ(task.closes, 0);
    task.Leave();
    // Only the Leave that finds 0x80000001 runs the close action, which leaves 0x80000000.
    EXPECT_EQ(task.closes, 1);
    task.Finish(0);  // after the end: nothing
    EXPECT_EQ(task.closes, 1);
    EXPECT_EQ(task.result, c.first);
  }
}

TEST(TaskLock, FinishWithNobodyInsideClosesAtOnce) {
  FakeTask task;
  task.Begin();
  task.Leave();
  EXPECT_EQ(task.run_state(), 0);
  // With a count of 0, Finish closes at once. The raw state 0x80000000 reads as a negative int32,
  // hence the cast below.
  task.Finish(kCancel);
  EXPECT_EQ(task.closes, 1);
  EXPECT_EQ(task.result, kCancel);
  EXPECT_EQ(static_cast<std::uint32_t>(task.run_state()), 0x80000000u);
}

class Counted : public IObject {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(Object, LastReleaseDestroysAndRefHoldsOneReference) {
  int destroyed = 0;
  auto* object = details::Create<Counted>(&destroyed);
  ASSERT_NE(object, nullptr);
  {
    Ref<Counted> a(object);  // count 2
    Ref<Counted> b = a;      // count 3
    object->Release();       // the factory's reference: 2
  }
  // Both Refs release on leaving the scope, so the count reaches zero there and the destructor
  // runs once.
  EXPECT_EQ(destroyed, 1);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DownloadLogger, WritesTagAndMessageAtTraceLevelCutToTheBuffer) {
  launchweave::Logger log;
  ASSERT_TRUE(log.is_open());
  Ref<ILogger> logger = Ref<ILogger>::Adopt(launchweave::debug::CreateDownloadLogger(&log));
  logger->Log("HttpTask::Start", "Start %s (OFFSET:%d).", "http://x/", 5);
  std::string longer(3000, 'a');
  logger->Log("HttpTask::Long", "%s", longer.c_str());
  std::string text = ReadAll(log.path());
  EXPECT_NE(text.find(" TRACE] HttpTask::Start> Start http://x/ (OFFSET:5).\n"), std::string::npos)
      << text;
  size_t start = text.find("HttpTask::Long> ");
  ASSERT_NE(start, std::string::npos);
  size_t end = text.find('\n', start);
  // The 3000-byte message comes out as 1023 bytes between the tag's "> " and the line end.
  EXPECT_EQ(end - start - std::string("HttpTask::Long> ").size(), 1023u);
}

TEST(DownloadLogger, CutsAtACharacterBoundary) {
  char buffer[launchweave::debug::DownloadLogger::kMessageBufferSize];
  // 1022 ASCII bytes then a two-byte character: it does not fit whole and is dropped whole.
  std::string text(1022, 'x');
  text += "\xC3\xA9tail";
  // FormatMessage takes a va_list, so this variadic lambda builds one around the call.
  auto format = [&](const char* f, ...) {
    va_list args;
    va_start(args, f);
    launchweave::debug::DownloadLogger::FormatMessage(buffer, f, args);
    va_end(args);
  };
  format("%s", text.c_str());
  // 1022 plus two bytes is more than the 1023 bytes that fit, so the character and everything
  // after it are dropped rather than half written.
  EXPECT_EQ(std::string(buffer), std::string(1022, 'x'));
}

TEST(DownloadLogger, WithoutALogWritesNothing) {
  Ref<ILogger> logger = Ref<ILogger>::Adopt(launchweave::debug::CreateDownloadLogger(nullptr));
  ASSERT_TRUE(logger);
  logger->Log("HttpTask::Start", "%s", "nothing to see");  // must not crash or write anywhere
}

}  // namespace
}  // namespace downloader
