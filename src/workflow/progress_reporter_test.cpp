#include "workflow/progress_reporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/property_store.h"

namespace launchweave::workflow {
namespace {

using platform::DispParams;
using platform::HRESULT;

// A page that is slow to run its calls: each call is started at once (its result code is
// recorded), and the page runs it only once the test releases it.
class SlowPage : public platform::ScriptFunction {
 public:
  HRESULT Invoke(const DispParams& params) override { return Begin(params).Wait(); }

  platform::ScriptCall Begin(const DispParams& params) override {
    {
      std::lock_guard lock(mutex_);
      started_.push_back(params.args.size() == 3 ? params.args[2].i4 : -1);
      changed_.notify_all();
    }
    return platform::ScriptCall([this] {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return released_; });
      return platform::S_OK;
    });
  }

  bool WaitStarted(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return started_.size() >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<int32_t> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> started_;
  bool released_ = false;
};

// The reporter waits for the page without the shared lock: the worker can end the run and start
// its final call meanwhile, and still nothing follows the final call.
TEST(ProgressReporter, APageSlowToRunAProgressCallDoesNotHoldUpTheWorker) {
  PropertyStore properties;
  properties.SetDownloadTotal(100);
  properties.SetDownloadCurrent(10);
  SlowPage page;
  ReporterContext context(properties, &page, "file");
  ReporterThread reporter;
  ASSERT_TRUE(reporter.Start(DownloadProgressReporter, context));
  ASSERT_TRUE(page.WaitStarted(1));  // the reporter now waits for the page

  std::thread worker([&] { FinalCallback(context, 0, CounterKind::kDownload); });
  EXPECT_TRUE(page.WaitStarted(2)) << "the worker waited for the page's progress call";
  page.Release();
  worker.join();
  reporter.Join();
  const std::vector<int32_t> started = page.started();
  ASSERT_GE(started.size(), 2u);
  EXPECT_EQ(started.front(), 10);
  EXPECT_EQ(started.back(), 0);
  EXPECT_EQ(std::count(started.begin(), started.end(), 0), 1);
}

}  // namespace
}  // namespace launchweave::workflow
