/*
 * Tests StartLongOperation against a TestContext and a fake machine. A CollectingFunction records
 * the integer arguments of each page call under a mutex, and lets a test wait up to ten seconds
 * for a number of calls. The tests check that the body runs off the calling thread with the
 * callback, and that an escaping exception reaches the log file. They check that a null callback
 * gives E_POINTER, that the context outlives the fixture's release, and that running_threads
 * counts each thread until it has ended. TearDown requires every thread to have ended.
 */
#include "htmlui/long_operation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "htmlui/test_context.h"
#include "platform/fake_machine.h"

namespace launchweave::htmlui {
namespace {

using namespace platform;

// Collects calls and lets the test wait for a number of them.
class CollectingFunction : public ScriptFunction {
 public:
  HRESULT Invoke(const DispParams& params) override {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> values;
    // Arguments are stored last-first, so reading from the back restores call order:
    // CallScriptFunction(fn, {10, 1, 2}) is recorded as {10, 1, 2}.
    for (auto it = params.args.rbegin(); it != params.args.rend(); ++it) values.push_back(it->i4);
    calls_.push_back(values);
    // Notifying under the lock makes WaitFor recheck the count with this call already in it.
    changed_.notify_all();
    return S_OK;
  }
  // True once count calls have arrived; false when ten seconds pass first.
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return calls_.size() >= count; });
  }
  // Returns a copy taken under the lock, so callers never share the vector with worker threads.
  std::vector<std::vector<int32_t>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<int32_t>> calls_;
};

class LongOperation : public ::testing::Test {
 protected:
  void SetUp() override { shared_.Make(); }
  // Each test must leave no body still running; a stuck thread fails the test here.
  void TearDown() override { EXPECT_TRUE(shared_.WaitForThreads()); }
  FakeMachine machine_;
  TestContext shared_;
};

TEST_F(LongOperation, RunsTheBodyOnItsOwnThreadWithTheCallback) {
  auto callback = std::make_shared<CollectingFunction>();
  const std::thread::id caller = std::this_thread::get_id();
  // Written by the body before its first callback and read only after WaitFor, whose mutex orders
  // the write before the read.
  std::thread::id worker;
  ASSERT_EQ(StartLongOperation(*shared_.operations, "TestThreadFunc", callback,
                               [&](OperationContext&, ScriptFunction& fn) {
                                 worker = std::this_thread::get_id();
                                 CallScriptFunction(fn, {10, 1, 2});
                                 CallScriptFunction(fn, {0, 2, 2});
                               }),
            S_OK);
  ASSERT_TRUE(callback->WaitFor(2));
  EXPECT_NE(worker, caller);
  EXPECT_EQ(callback->calls(), (std::vector<std::vector<int32_t>>{{10, 1, 2}, {0, 2, 2}}));
}

TEST_F(LongOperation, AnEscapingExceptionIsLoggedAndStopsOnlyThatThread) {
  Logger& logger = *shared_.logger;
  auto callback = std::make_shared<CollectingFunction>();
  ASSERT_EQ(StartLongOperation(*shared_.operations, "BrokenThreadFunc", callback,
                               [](OperationContext&, ScriptFunction& fn) {
                                 CallScriptFunction(fn, {10});
                                 throw std::runtime_error("disk gone");
                               }),
            S_OK);
  ASSERT_TRUE(callback->WaitFor(1));
  std::string log;
  // The error is logged after the body throws, which is after its callback, so the file is polled
  // up to 100 times at 20 ms (about two seconds).
  for (int i = 0; i < 100 && log.find("disk gone") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(logger.path());
    std::stringstream text;
    text << in.rdbuf();
    log = text.str();
  }
  // The expected text is the logger's level tag followed by the thread name and the exception's
  // message.
  EXPECT_NE(log.find("ERROR] BrokenThreadFunc stopped by an exception: disk gone"),
            std::string::npos)
      << log;
  // A null callback returns before anything is counted, so TearDown sees no extra thread.
  EXPECT_EQ(StartLongOperation(*shared_.operations, "NoCallback", nullptr,
                               [](OperationContext&, ScriptFunction&) {}),
            E_POINTER);
}

// The thread holds the context: whoever made it may let go while the body still runs.
TEST_F(LongOperation, TheContextLivesUntilTheBodyHasReturned) {
  auto callback = std::make_shared<CollectingFunction>();
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  ASSERT_EQ(StartLongOperation(*shared_.operations, "HoldingThreadFunc", callback,
                               [&](OperationContext& context, ScriptFunction& fn) {
                                 std::unique_lock lock(mutex);
                                 changed.wait(lock, [&] { return release; });
                                 // Runs only after the fixture has let go, so this proves the
                                 // context is still usable through the thread's hold.
                                 context.properties().SetProperty("after", "teardown");
                                 CallScriptFunction(fn, {0});
                               }),
            S_OK);
  std::weak_ptr<OperationContext> watch = shared_.operations;
  // Replacing the fixture drops its own hold; the thread's shared_ptr is then the only one, so the
  // weak pointer must not have expired yet.
  shared_ = TestContext();
  EXPECT_FALSE(watch.expired());
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(callback->WaitFor(1));
  // The thread lets go after the body returns, which is after the callback, so this polls up to
  // 500 times at 10 ms.
  for (int i = 0; i < 500 && !watch.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(watch.expired()) << "the thread let go of the context when it ended";
}

TEST_F(LongOperation, EachThreadCountsUntilItHasEnded) {
  auto callback = std::make_shared<CollectingFunction>();
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  // Each body calls back once and then blocks, so all three threads are inside their bodies when
  // the count is read.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(StartLongOperation(*shared_.operations, "CountedThreadFunc", callback,
                                 [&](OperationContext&, ScriptFunction& fn) {
                                   CallScriptFunction(fn, {10});
                                   std::unique_lock lock(mutex);
                                   changed.wait(lock, [&] { return release; });
                                 }),
              S_OK);
  }
  ASSERT_TRUE(callback->WaitFor(3));
  EXPECT_EQ(shared_.operations->running_threads(), 3);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // Releasing the bodies must bring the count back to zero, each thread ending only after its body
  // returned.
  EXPECT_TRUE(shared_.WaitForThreads());
  EXPECT_EQ(shared_.operations->running_threads(), 0);
}

}  // namespace
}  // namespace launchweave::htmlui
