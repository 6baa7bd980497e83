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

#include "htmlui/external_methods.h"
#include "support/logger.h"

namespace launchweave::htmlui {
namespace {

using namespace platform;

// Collects calls and lets the test wait for a number of them.
class CollectingFunction : public ScriptFunction {
 public:
  HRESULT Invoke(const DispParams& params) override {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> values;
    for (auto it = params.args.rbegin(); it != params.args.rend(); ++it) values.push_back(it->i4);
    calls_.push_back(values);
    changed_.notify_all();
    return S_OK;
  }
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return calls_.size() >= count; });
  }
  std::vector<std::vector<int32_t>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<int32_t>> calls_;
};

TEST(LongOperation, RunsTheBodyOnItsOwnThreadWithTheCallback) {
  ExternalMethods methods(nullptr);
  auto callback = std::make_shared<CollectingFunction>();
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id worker;
  ASSERT_EQ(StartLongOperation(methods, "TestThreadFunc", callback,
                               [&](ScriptFunction& fn) {
                                 worker = std::this_thread::get_id();
                                 CallScriptFunction(fn, {10, 1, 2});
                                 CallScriptFunction(fn, {0, 2, 2});
                               }),
            S_OK);
  ASSERT_TRUE(callback->WaitFor(2));
  EXPECT_NE(worker, caller);
  EXPECT_EQ(callback->calls(), (std::vector<std::vector<int32_t>>{{10, 1, 2}, {0, 2, 2}}));
}

TEST(LongOperation, AnEscapingExceptionIsLoggedAndStopsOnlyThatThread) {
  Logger logger;
  ExternalMethods methods(nullptr, &logger);
  auto callback = std::make_shared<CollectingFunction>();
  ASSERT_EQ(StartLongOperation(methods, "BrokenThreadFunc", callback,
                               [](ScriptFunction& fn) {
                                 CallScriptFunction(fn, {10});
                                 throw std::runtime_error("disk gone");
                               }),
            S_OK);
  ASSERT_TRUE(callback->WaitFor(1));
  std::string log;
  for (int i = 0; i < 100 && log.find("disk gone") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(logger.path());
    std::stringstream text;
    text << in.rdbuf();
    log = text.str();
  }
  EXPECT_NE(log.find("ERROR] BrokenThreadFunc stopped by an exception: disk gone"),
            std::string::npos)
      << log;
  EXPECT_EQ(StartLongOperation(methods, "NoCallback", nullptr, [](ScriptFunction&) {}), E_POINTER);
}

}  // namespace
}  // namespace launchweave::htmlui
