// Test fixture for the maintenance operations: the workflow fixture's fake machine with the
// maintenance operations registered too, and a page callback that records single values.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "platform/com/script_function.h"
#include "workflow/maintenance_operations.h"
#include "workflow/workflow_test_fixture.h"

namespace launchweave::workflow::testing {

// The page's callback for operations that answer with one value: records every value.
class ValueCallback : public platform::ScriptFunction {
 public:
  HRESULT Invoke(const DispParams& params) override {
    std::lock_guard guard(mutex_);
    const htmlui::ScriptArgs args(params);
    values_.push_back(args.size() == 1 ? args.Int(0) : -1);
    changed_.notify_all();
    return platform::S_OK;
  }
  // Waits for the first value; -1 after the time limit.
  int32_t Wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock guard(mutex_);
    if (!changed_.wait_for(guard, limit, [this] { return !values_.empty(); })) return -1;
    return values_.front();
  }
  std::vector<int32_t> values() {
    std::lock_guard guard(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> values_;
};

class MaintenanceTest : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    // The table is frozen once the external object has it: build it again with both sets.
    auto methods = std::make_unique<htmlui::ExternalMethods>(shared_.operations);
    WorkflowOptions workflow_options;
    workflow_options.retry_pause = [this](std::chrono::milliseconds) { pauses_.fetch_add(1); };
    workflow_options.check_connection = [this](const std::string&) { return network_up_.load(); };
    workflow_options.publisher_key = publisher_key_;
    auto host = std::make_shared<WorkflowHost>(shared_.operations, workflow_options);
    ASSERT_TRUE(methods->Register(WorkflowOperations(host)));
    MaintenanceOptions options;
    options.uninstall.executable_path = installer_;
    options.uninstall.wait_step = [this](std::future<int>& exit, std::chrono::milliseconds step) {
      if (wait_step_) return wait_step_(exit, step);
      return exit.wait_for(step) == std::future_status::ready;
    };
    ASSERT_TRUE(methods->Register(MaintenanceOperations(host, std::move(options))));
    external_.SetMethods(methods.get());
    host_ = std::move(host);
    methods_ = std::move(methods);
  }

  // The running installer's file as the operations see it.
  std::string installer_ = scratch_ / "bin/QuillmapInstall";
  // Replaces the maintenance command's progress step when set.
  std::function<bool(std::future<int>&, std::chrono::milliseconds)> wait_step_;
  static Variant F(std::shared_ptr<ValueCallback> callback) {
    return Variant::Dispatch(std::move(callback));
  }
};

}  // namespace launchweave::workflow::testing
