/*
 * Checks that an item throwing a standard exception and an item throwing any other value both
 * reach the failure handler, and that an item queued after them still runs.
 */
#include "platform/work_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace launchweave::platform {
namespace {

TEST(WorkQueue, AThrowingItemIsReportedAndThePoolGoesOn) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> failures;
  bool later_ran = false;
  SetWorkItemFailureHandler([&](const char* what) {
    std::lock_guard lock(mutex);
    failures.push_back(what);
    changed.notify_all();
  });
  ASSERT_TRUE(QueueWorkItem([] { throw std::runtime_error("hash failed"); }));
  ASSERT_TRUE(QueueWorkItem([] { throw 7; }));
  ASSERT_TRUE(QueueWorkItem([&] {
    std::lock_guard lock(mutex);
    later_ran = true;
    changed.notify_all();
  }));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return failures.size() == 2 && later_ran; }));
  }
  // The handler is cleared before the locals it captures by reference go out of scope.
  SetWorkItemFailureHandler({});
  std::lock_guard lock(mutex);
  // Pool threads may run the items in any order, so the messages are sorted before comparing.
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(failures, (std::vector<std::string>{"hash failed", "unknown exception"}));
}

}  // namespace
}  // namespace launchweave::platform
