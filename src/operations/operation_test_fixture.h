// Test fixture for the script operations: a fake machine (fresh LAUNCHWEAVE_ROOT and TMPDIR), the
// operation context with its logger and install context, every operation of this library and the
// message boxes registered with fake hooks and a fake window, and calls made through the real
// dispatch (name lookup, flags, count, types).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "htmlui/dialog_operations.h"
#include "htmlui/external_methods.h"
#include "htmlui/html_external.h"
#include "htmlui/pending_call.h"
#include "htmlui/test_context.h"
#include "htmlui/window_control.h"
#include "operations/framework_operations.h"
#include "platform/command_line.h"
#include "support/process_runner.h"

namespace launchweave::operations::testing {

using platform::DispParams;
using platform::HRESULT;
using platform::Variant;

// Records each window request as a text event in call order. It keeps the drag-release and
// message-box callbacks so a test can fire them later; nothing is shown on screen.
class FakeWindow : public htmlui::WindowControl {
 public:
  void RequestClose() override { events.push_back("close"); }
  void BeginDrag(std::function<void()> on_released) override {
    events.push_back("drag");
    released = std::move(on_released);
  }
  void Hide() override { events.push_back("hide"); }
  void Show() override { events.push_back("show"); }
  void Minimize() override { events.push_back("minimize"); }
  void Place(int width, int height) override {
    events.push_back("place " + std::to_string(width) + "x" + std::to_string(height));
  }
  void EnsureSize() override {}
  // Aborts the whole test process, so no test may drive an operation into this path.
  [[noreturn]] void Terminate() override { std::abort(); }
  void ShowMessage(const std::string& text, const std::string& caption,
                   htmlui::DialogButtons buttons,
                   std::function<void(htmlui::DialogResponse)> on_response) override {
    // The event reads "message text|caption|ok", or ends in "|okcancel" for any buttons value
    // other than kOk.
    events.push_back("message " + text + "|" + caption +
                     (buttons == htmlui::DialogButtons::kOk ? "|ok" : "|okcancel"));
    answer = std::move(on_response);
  }

  std::vector<std::string> events;
  std::function<void()> released;
  std::function<void(htmlui::DialogResponse)> answer;
};

// The outcome of one Call: the HRESULT, the returned value, and the deferred call when the HRESULT
// was E_PENDING.
struct CallResult {
  HRESULT hr = platform::E_FAIL;
  Variant value;
  std::shared_ptr<htmlui::PendingCall> pending;  // set when the call waits on the user
};

class OperationTest : public ::testing::Test {
 protected:
  // The environment is pointed at the scratch folder before the shared context and the operations
  // are built, so anything they read from these variables sees the fake locations. The process
  // arguments are reset to the program path alone.
  void SetUp() override {
    setenv("LAUNCHWEAVE_ROOT", (scratch_ / "root").c_str(), 1);
    setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
    std::filesystem::create_directories(scratch_ / "tmp");
    SetArguments({});
    shared_.Make();
    methods_ = std::make_unique<htmlui::ExternalMethods>(shared_.operations);
    WindowOperationHooks hooks;
    // Records "file|parameters" in launched_ and answers shell_result_, which a test can set
    // beforehand to simulate a failed launch.
    hooks.shell_launch = [this](const std::string& file, const std::string& parameters) {
      launched_.push_back(file + "|" + parameters);
      return shell_result_;
    };
    // The reboot is only counted, and it always reports success.
    hooks.reboot = [this]() {
      ++reboots_;
      return true;
    };
    // No chooser opens. The initial folder and the callback are kept, so a test answers by calling
    // chooser_done_ itself with a path or nullopt.
    hooks.choose_folder = [this](const std::string& initial,
                                 std::function<void(std::optional<std::string>)> done) {
      chooser_initial_ = initial;
      chooser_done_ = std::move(done);
    };
    FileOperationOptions file_options;
    file_options.executable_path = scratch_ / "self.bin";
    // ASSERT stops the test when registration fails; the dialog operations join the same method
    // set after the framework ones.
    ASSERT_TRUE(methods_->Register(FrameworkOperations(hooks, file_options)));
    ASSERT_TRUE(methods_->Register(htmlui::DialogOperations()));
    external_.SetMethods(methods_.get());
    external_.SetWindow(&window_);
  }

  // Detaches the fake window and resets the process arguments and environment variables, so the
  // next test starts from the same state as this one.
  void TearDown() override {
    external_.SetWindow(nullptr);
    SetArguments({});
    unsetenv("LAUNCHWEAVE_ROOT");
    unsetenv("TMPDIR");
  }

  // The process's own arguments after the program path.
  static void SetArguments(const std::vector<std::string>& args) {
    // argv[0] is a fixed program path; the other pointers refer into args, which outlives the
    // call.
    std::vector<const char*> argv{"/opt/test/QuillmapInstall"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    platform::SetProcessArguments(static_cast<int>(argv.size()), argv.data());
  }

  // Arguments in script order; flags 0 means the operation's declared kind.
  CallResult Call(const std::string& name, const std::vector<Variant>& script_args,
                  uint16_t flags = 0) {
    CallResult call;
    int32_t id = 0;
    call.hr = external_.GetDispID(name, 0, &id);
    if (platform::Failed(call.hr)) return call;
    // GetDispID hands out ids that InvokeKind reads at index id - 1, so id 1 reads entry 0.
    if (flags == 0) flags = external_.InvokeKind(static_cast<size_t>(id - 1));
    DispParams params;
    // The arguments are reversed to match the bridge, which delivers the last script parameter
    // first.
    params.args.assign(script_args.rbegin(), script_args.rend());
    call.hr = external_.InvokeEx(id, flags, params, &call.value);
    // E_PENDING means the operation waits on the user; the deferred call is taken here so the test
    // can complete it.
    if (call.hr == platform::E_PENDING) call.pending = methods_->TakeDeferred();
    return call;
  }

  // Every line the installer log holds so far, without the time stamp prefix.
  std::vector<std::string> LogLines() {
    std::ifstream in(shared_.logger->path());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      // Everything up to and including the first "] " is dropped; a line without it is kept whole.
      size_t end = line.find("] ");
      lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return lines;
  }
  // Compares whole lines after the prefix is removed, not substrings.
  bool Logged(const std::string& line) {
    for (const std::string& entry : LogLines()) {
      if (entry == line) return true;
    }
    return false;
  }

  static Variant S(const std::string& text) { return Variant::Bstr(text); }
  static Variant I(int32_t value) { return Variant::I4(value); }
  static Variant B(bool value) { return Variant::Bool(value); }

  launchweave::testing::ScratchFolder scratch_;
  htmlui::TestContext shared_;
  std::unique_ptr<htmlui::ExternalMethods> methods_;
  htmlui::HtmlExternal external_;
  FakeWindow window_;
  std::vector<std::string> launched_;
  // Returned by the fake shell launch; it stays S_OK unless a test changes it.
  HRESULT shell_result_ = platform::S_OK;
  int reboots_ = 0;
  std::string chooser_initial_;
  std::function<void(std::optional<std::string>)> chooser_done_;
};

}  // namespace launchweave::operations::testing
