// Test fixture for the workflow operations: a fake machine (fresh LAUNCHWEAVE_ROOT and TMPDIR),
// the operation context with its logger and install context, the workflow operations registered
// with a recorded retry pause and a replaceable connection check, and calls through the real
// dispatch (name lookup, flags, count, types). RecordingCallback stands in for the page's
// callback function.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "htmlui/external_methods.h"
#include "htmlui/html_external.h"
#include "htmlui/operation.h"
#include "htmlui/test_context.h"
#include "platform/command_line.h"
#include "support/process_runner.h"
#include "workflow/workflow_operations.h"

namespace launchweave::workflow::testing {

using platform::DispParams;
using platform::HRESULT;
using platform::Variant;

// The page's callback: records (result, total, current) of every call, in order.
class RecordingCallback : public platform::ScriptFunction {
 public:
  struct Call {
    int32_t result;
    int64_t total;
    int64_t current;
    // Counts that fit in 32 bits travel as I4; only larger ones as R8.
    bool counts_as_expected;
  };

  HRESULT Invoke(const DispParams& params) override {
    std::lock_guard guard(mutex_);
    Call call{};
    const htmlui::ScriptArgs args(params);
    if (args.size() == 3) {
      call = {
          args.Int(0), Count(args.Value(1)), Count(args.Value(2)),
          args.Type(0) == platform::VT_I4 && CountType(args.Value(1)) && CountType(args.Value(2))};
    }
    calls_.push_back(call);
    changed_.notify_all();
    return platform::S_OK;
  }

  static int64_t Count(const Variant& value) {
    return value.vt == platform::VT_R8 ? static_cast<int64_t>(value.r8) : value.i4;
  }
  static bool CountType(const Variant& value) {
    if (value.vt == platform::VT_I4) return true;
    return value.vt == platform::VT_R8 && (value.r8 > INT32_MAX || value.r8 < INT32_MIN) &&
           value.r8 == static_cast<double>(static_cast<int64_t>(value.r8));
  }

  // Waits for a call whose result is not 10; false after the time limit.
  bool WaitForFinal(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, limit, [this] { return FinalIndex() >= 0; });
  }
  std::vector<Call> calls() {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  // The final call; fails the test unless there is exactly one and nothing came after it.
  Call Final() {
    std::lock_guard guard(mutex_);
    int finals = 0;
    for (const Call& call : calls_) finals += call.result != 10 ? 1 : 0;
    EXPECT_EQ(finals, 1);
    EXPECT_FALSE(calls_.empty());
    if (calls_.empty()) return {-1, -1, -1};
    EXPECT_NE(calls_.back().result, 10) << "a progress call followed the final call";
    for (const Call& call : calls_) EXPECT_TRUE(call.counts_as_expected);
    return calls_.back();
  }

 private:
  int FinalIndex() const {
    for (size_t i = 0; i < calls_.size(); ++i) {
      if (calls_[i].result != 10) return static_cast<int>(i);
    }
    return -1;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

class WorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_ / "root";
    tmp_ = scratch_ / "tmp";
    setenv("LAUNCHWEAVE_ROOT", root_.c_str(), 1);
    setenv("TMPDIR", tmp_.c_str(), 1);
    std::filesystem::create_directories(tmp_);
    SetArguments({});
    shared_.Make();
    methods_ = std::make_unique<htmlui::ExternalMethods>(shared_.operations);
    WorkflowOptions options;
    options.retry_pause = [this](std::chrono::milliseconds duration) {
      pauses_.fetch_add(1);
      pause_ms_.store(static_cast<int>(duration.count()));
    };
    options.check_connection = [this](const std::string&) {
      connection_checks_.fetch_add(1);
      return network_up_.load();
    };
    options.publisher_key = publisher_key_;
    host_ = std::make_shared<WorkflowHost>(shared_.operations, options);
    ASSERT_TRUE(methods_->Register(WorkflowOperations(host_)));
    external_.SetMethods(methods_.get());
    shared_.context->properties().ResetProgress();
  }

  void TearDown() override {
    EXPECT_TRUE(shared_.WaitForThreads()) << "a worker thread did not end";
    SetArguments({});
    unsetenv("LAUNCHWEAVE_ROOT");
    unsetenv("TMPDIR");
  }

  // The process's own arguments after the program path.
  static void SetArguments(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"/opt/test/QuillmapInstall"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    platform::SetProcessArguments(static_cast<int>(argv.size()), argv.data());
  }

  // Arguments in script order, with the operation's declared kind unless flags is given.
  HRESULT Call(const std::string& name, const std::vector<Variant>& script_args,
               Variant* result = nullptr, uint16_t flags = 0) {
    int32_t id = 0;
    HRESULT hr = external_.GetDispID(name, 0, &id);
    if (platform::Failed(hr)) return hr;
    if (flags == 0) flags = external_.InvokeKind(static_cast<size_t>(id - 1));
    DispParams params;
    params.args.assign(script_args.rbegin(), script_args.rend());
    Variant ignored;
    return external_.InvokeEx(id, flags, params, result != nullptr ? result : &ignored);
  }

  // Lines of the installer log without the time and level prefix.
  std::vector<std::string> LogLines() {
    std::ifstream in(shared_.logger->path());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      const size_t end = line.find("] ");
      lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return lines;
  }
  bool Logged(const std::string& line) {
    for (const std::string& entry : LogLines()) {
      if (entry == line) return true;
    }
    return false;
  }
  // The first line that begins with prefix, or "" when there is none.
  std::string LineStartingWith(const std::string& prefix) {
    for (const std::string& entry : LogLines()) {
      if (entry.starts_with(prefix)) return entry;
    }
    return "";
  }
  int CountLogged(const std::string& prefix) {
    int count = 0;
    for (const std::string& entry : LogLines()) count += entry.starts_with(prefix) ? 1 : 0;
    return count;
  }

  PropertyStore& properties() { return shared_.context->properties(); }

  static Variant S(const std::string& text) { return Variant::Bstr(text); }
  static Variant I(int32_t value) { return Variant::I4(value); }
  static Variant B(bool value) { return Variant::Bool(value); }
  static Variant F(std::shared_ptr<RecordingCallback> callback) {
    return Variant::Dispatch(std::move(callback));
  }

  static void WriteExecutable(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    launchweave::testing::WriteFile(path, text);
    chmod(path.c_str(), 0755);
  }

  launchweave::testing::ScratchFolder scratch_;
  std::string root_;
  std::string tmp_;
  htmlui::TestContext shared_;
  std::unique_ptr<htmlui::ExternalMethods> methods_;
  htmlui::HtmlExternal external_;
  std::shared_ptr<WorkflowHost> host_;
  std::atomic<int> pauses_{0};
  std::atomic<int> pause_ms_{0};
  std::atomic<int> connection_checks_{0};
  std::atomic<bool> network_up_{true};
  // The publisher's key the installer carries; none unless a fixture sets one before SetUp.
  std::optional<std::string> publisher_key_;
};

}  // namespace launchweave::workflow::testing
