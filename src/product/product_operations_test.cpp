// The product's operations through the real dispatch (name lookup, flags, count, types), on a
// fake machine, with a fake window and fake analytics pages.
#include "product/product_operations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "app/framework.h"
#include "htmlui/html_external.h"
#include "htmlui/pending_call.h"
#include "htmlui/window_control_fake.h"
#include "operations/framework_operations.h"
#include "platform/system_folders.h"
#include "product/my_external_methods.h"
#include "product/tracker_page_fake.h"
#include "support/process_runner.h"

namespace launchweave::product {
namespace {

namespace fs = std::filesystem;
using htmlui::DialogResponse;
using platform::HRESULT;
using platform::Variant;

// Folder of the fixture files with version resources, fixed at build time through the macro; the
// file-version test copies them into the fake system folders.
const std::string kFixtures = LW_OPERATIONS_FIXTURES;

// hr starts as a failure and is overwritten by the name lookup, then by the invoke. pending is
// filled only when the invoke answers E_PENDING.
struct CallResult {
  HRESULT hr = platform::E_FAIL;
  Variant value;
  std::shared_ptr<htmlui::PendingCall> pending;
};

class ProductOperations : public ::testing::Test {
 protected:
  // The environment is set before the methods are built, so the system folders and temporary files
  // resolve inside the scratch folder. The framework's operations are registered before the
  // product's, so the product's names get the later dispatch ids.
  void SetUp() override {
    setenv("LAUNCHWEAVE_ROOT", (scratch_ / "root").c_str(), 1);
    setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
    fs::create_directories(scratch_ / "tmp");
    fs::create_directories(scratch_ / "proc");
    framework_.logger = std::make_unique<Logger>();
    framework_.context = std::make_unique<InstallContext>();
    ProductOptions options;
    // The factory writes every text the fake page receives into record_. A test that swaps record_
    // must do so before SetUp runs.
    options.tracker.page_factory = FakePageFactory({}, record_);
    // This ini file is never created, so the tracker skips it as unreadable and keeps its default
    // settings.
    options.tracker.ini_paths = {scratch_ / "none.ini"};
    options.tracker.log_folder = scratch_ / "tmp";
    options.tracker.profile_facts = [] { return ProfileFacts{}; };
    // A non-empty container means the tracker never asks the service for its base URL.
    options.tracker.default_container = "https://analytics.example/index.html";
    DeviceFacts device;
    // This release is what appears as "device.os=Windows 10" and "device.os-version=10.0.19045" in
    // the event summary checked below.
    device.release = {10, 0, 19045, 1};
    options.device = device;
    options.hardware_id = [] { return std::string("V2") + std::string(32, '0'); };
    // isRunning looks for processes here, so AddProcess and RemoveProcess control what it finds.
    options.proc_root = scratch_ / "proc";
    methods_ = std::make_unique<MyExternalMethods>(&framework_, options);
    operations::RegisterFrameworkOperations(*methods_);
    methods_->StartTracking();
    methods_->RegisterProductOperations();
    external_.SetMethods(methods_.get());
    external_.SetWindow(&window_);
  }

  void TearDown() override {
    external_.SetWindow(nullptr);
    methods_.reset();
    unsetenv("LAUNCHWEAVE_ROOT");
    unsetenv("TMPDIR");
  }

  // Returns the lookup's failure unchanged when the name is unknown; otherwise returns the
  // invoke's result and, for a deferred answer, the pending call.
  CallResult Call(const std::string& name, const std::vector<Variant>& script_args,
                  uint16_t flags = 0, bool want_result = true) {
    CallResult call;
    int32_t id = 0;
    call.hr = external_.GetDispID(name, 0, &id);
    if (platform::Failed(call.hr)) return call;
    // Dispatch ids are 1-based and InvokeKind is 0-based, hence id - 1. With flags left at 0, each
    // operation is called in its own registered way.
    if (flags == 0) flags = external_.InvokeKind(static_cast<size_t>(id - 1));
    platform::DispParams params;
    // The argument list is stored last argument first, so the script's order is reversed here: {a,
    // b} becomes {b, a}.
    params.args.assign(script_args.rbegin(), script_args.rend());
    call.hr = external_.InvokeEx(id, flags, params, want_result ? &call.value : nullptr);
    // A deferred answer parks its pending call in the methods, and it must be taken right away,
    // before the next call.
    if (call.hr == platform::E_PENDING) call.pending = methods_->TakeDeferred();
    return call;
  }

  // Drops everything up to and including the first "] ", so "[x] EMGetSourceID" compares as
  // "EMGetSourceID". A line without "] " is kept whole.
  std::vector<std::string> LogLines() {
    std::ifstream in(framework_.logger->path());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      const size_t end = line.find("] ");
      lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return lines;
  }
  // Counts whole-line matches only: "EMGetSourceID" does not count "EMGetSourceID args abc, Result
  // ".
  size_t Count(const std::string& line) {
    size_t n = 0;
    for (const std::string& entry : LogLines()) n += entry == line;
    return n;
  }

  // A process in the fake /proc: its kernel name and executable.
  void AddProcess(int pid, const std::string& comm, const std::string& exe) {
    const fs::path dir = fs::path(scratch_ / "proc") / std::to_string(pid);
    fs::create_directories(dir);
    std::ofstream(dir / "comm") << comm << "\n";
    // With an empty exe the process has only its kernel name and no exe link.
    if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
  }
  void RemoveProcess(int pid) { fs::remove_all(fs::path(scratch_ / "proc") / std::to_string(pid)); }

  // Lets the event threads hand their events over and the fake page take them.
  void Deliver() {
    // Waits until every event thread has queued its text, then releases the tracker. The release
    // pumps the main context until the page task has drained and ended, so record_ is complete
    // afterwards. The tracker is no longer initialised after this.
    methods_->product()->WaitForEventThreads();
    methods_->product()->tracker().ReleaseTrackEvent();
  }

  static Variant S(const std::string& text) { return Variant::Bstr(text); }
  static Variant I(int32_t value) { return Variant::I4(value); }
  static Variant B(bool value) { return Variant::Bool(value); }

  // Declared first, so it is built before and destroyed after everything that writes into it.
  launchweave::testing::ScratchFolder scratch_;
  std::shared_ptr<FakePageRecord> record_ = std::make_shared<FakePageRecord>();
  Framework framework_;
  std::unique_ptr<MyExternalMethods> methods_;
  htmlui::HtmlExternal external_;
  htmlui::FakeWindowControl window_;
};

// Each case breaks one rule: the call kind (1 or 3), the argument count or an argument type. Every
// case answers with the dispatch error before its handler's work.
TEST_F(ProductOperations, CallingRules) {
  struct Case {
    const char* name;
    std::vector<Variant> args;
    uint16_t flags;
    HRESULT hr;
  } cases[] = {
      {"getSourceID", {S("x")}, 1, platform::DISP_E_MEMBERNOTFOUND},
      {"getSourceID", {I(1)}, 3, platform::DISP_E_TYPEMISMATCH},
      {"minimizedWindow", {}, 3, platform::DISP_E_MEMBERNOTFOUND},
      {"minimizedWindow", {S("x")}, 1, platform::DISP_E_BADPARAMCOUNT},
      {"trackingByAnalyticsSDK", {S("e")}, 1, platform::DISP_E_BADPARAMCOUNT},
      {"trackingByAnalyticsSDK", {S("e"), I(1)}, 1, platform::DISP_E_TYPEMISMATCH},
      {"setTrackingProperty", {S("1"), S("de")}, 1, platform::DISP_E_TYPEMISMATCH},
      {"setTrackingProperty", {I(1), S("de")}, 3, platform::DISP_E_MEMBERNOTFOUND},
      {"getFileVersionEx", {S(".EXE")}, 3, platform::DISP_E_BADPARAMCOUNT},
      {"getOfficeVersion", {S("true")}, 3, platform::DISP_E_TYPEMISMATCH},
      {"isRunning", {S("a"), S("b")}, 3, platform::DISP_E_BADPARAMCOUNT},
      {"isRunning", {S("a"), S("b"), S("c")}, 1, platform::DISP_E_MEMBERNOTFOUND},
  };
  // The name is streamed so a failing case shows which operation it was.
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.name, c.args, c.flags).hr, c.hr) << c.name;
  }
  // Entry lines come before the checks.
  for (const char* line : {"EMGetSourceID", "EMMinimizedWindow", "EMTrackingByAnalyticsSDK",
                           "EMSetTrackingProperty"}) {
    EXPECT_EQ(Count(line), 2u) << line;
  }
  // No rejected trackingByAnalyticsSDK call queues an event.
  EXPECT_TRUE(record_->delivered.empty());
}

// The argument is only logged; the answer is the empty string whatever it holds.
TEST_F(ProductOperations, SourceIdIsAlwaysEmpty) {
  CallResult call = Call("getSourceID", {S("abc")});
  EXPECT_EQ(call.hr, platform::S_OK);
  EXPECT_EQ(call.value, S(""));
  // The result line repeats the argument and ends with the empty result.
  EXPECT_EQ(Count("EMGetSourceID args abc, Result "), 1u);
  // Without a result place nothing more happens.
  EXPECT_EQ(Call("getSourceID", {S("def")}, 0, false).hr, platform::S_OK);
  EXPECT_EQ(Count("EMGetSourceID"), 2u);
  EXPECT_EQ(Count("EMGetSourceID args def, Result "), 0u);
}

// The fake window records the request as the action "minimize".
TEST_F(ProductOperations, MinimizedWindow) {
  EXPECT_EQ(Call("minimizedWindow", {}).hr, platform::S_OK);
  EXPECT_EQ(window_.actions, std::vector<std::string>{"minimize"});
}

// Both operations accept any of the three call kinds. getSystemFolderEx ignores its two arguments
// and answers the same folder under the scratch root.
TEST_F(ProductOperations, SystemFolders) {
  const std::string folder = (fs::path(scratch_ / "root") / "Windows" / "System32").string();
  for (uint16_t flags : {1, 2, 3}) {
    EXPECT_EQ(Call("getSystemFolder", {}, flags).value, S(folder)) << flags;
    EXPECT_EQ(Call("getSystemFolderEx", {S("ignored"), I(7)}, flags).value, S(folder)) << flags;
  }
  // With no place for a result, the call still succeeds.
  CallResult nothing = Call("getSystemFolder", {}, 3, false);
  EXPECT_EQ(nothing.hr, platform::S_OK);
}

TEST_F(ProductOperations, FileVersionExReadsTheNativeSystemFolder) {
  fs::create_directories(platform::SystemFolder());
  fs::create_directories(platform::SystemWow64Folder());
  fs::copy_file(kFixtures + "/versioned-b", platform::SystemFolder() / "vcruntime140.dll");
  fs::copy_file(kFixtures + "/versioned-a", platform::SystemWow64Folder() / "vcruntime140.dll");
  const std::string file = (platform::SystemFolder() / "vcruntime140.dll").string();
  EXPECT_EQ(Call("getFileVersion", {S(".EXE"), S(file)}).value, S("24.1.0.162"));
  EXPECT_EQ(Call("getFileVersionEx", {S(".EXE"), S(file)}).value, S("10.0.19041.1"));
  // getFileVersionEx runs the registered getFileVersion, so the log line carries that operation's
  // EMGetMSIFileVersion name.
  EXPECT_EQ(Count("EMGetMSIFileVersion args " + file + ", Result 10.0.19041.1"), 1u);
  // Outside the system folder both read the same file.
  const std::string other = (fs::path(scratch_ / "root") / "app").string();
  fs::copy_file(kFixtures + "/versioned-b", other);
  EXPECT_EQ(Call("getFileVersion", {S(".exe"), S(other)}).value, S("10.0.19041.1"));
  EXPECT_EQ(Call("getFileVersionEx", {S(".exe"), S(other)}).value, S("10.0.19041.1"));
  // The redirection is back on after getFileVersionEx.
  EXPECT_EQ(Call("getFileVersion", {S(".EXE"), S(file)}).value, S("24.1.0.162"));
}

TEST_F(ProductOperations, SetTrackingPropertyLogsItsField) {
  // Index 1 names install.language and index 8 install.downlad-duration, spelled as logged.
  EXPECT_EQ(Call("setTrackingProperty", {I(1), S("de")}).hr, platform::S_OK);
  EXPECT_EQ(Call("setTrackingProperty", {I(8), S("12")}).hr, platform::S_OK);
  EXPECT_EQ(Count("EMSetTrackingProperty install.language: de"), 1u);
  EXPECT_EQ(Count("EMSetTrackingProperty install.downlad-duration: 12"), 1u);
  // Counted after the two known indices, so the loop's unknown ones (12, -1, INT_MAX) can be
  // checked to add one entry line each.
  const size_t before = LogLines().size();
  for (int index : {12, -1, INT_MAX}) {
    EXPECT_EQ(Call("setTrackingProperty", {I(index), S("x")}).hr, platform::S_OK) << index;
  }
  // Only the entry lines.
  EXPECT_EQ(LogLines().size(), before + 3);
  // 2 known plus 3 unknown calls, each with its entry line.
  EXPECT_EQ(Count("EMSetTrackingProperty"), 5u);
}

// One set property fills both install.language and product.language. Event data given as
// "key=value" becomes the first pair of eventData, ahead of install.application.
TEST_F(ProductOperations, EventsCarryTheTrackingProperties) {
  Call("setTrackingProperty", {I(1), S("de")});
  EXPECT_EQ(Call("trackingByAnalyticsSDK", {S("install.start"), S("")}).hr, platform::S_OK);
  EXPECT_EQ(
      Call("trackingByAnalyticsSDK", {S("install.analytics"), S("install.analytics=opt-in")}).hr,
      platform::S_OK);
  Deliver();
  ASSERT_EQ(record_->delivered.size(), 2u);
  // Two event threads may hand over in either order.
  std::string start = record_->delivered[0];
  std::string analytics = record_->delivered[1];
  if (start.find("\"eventName\":\"install.start\"") == std::string::npos)
    std::swap(start, analytics);
  EXPECT_NE(start.find("\"eventData\": {\n\"install.application\":\"Quillmap\",\n"
                       "\"install.language\":\"de\",\n\"product.language\":\"de\",\n"
                       "\"install.stub-version\":\"24.1.0.2\",\n"),
            std::string::npos)
      << start;
  EXPECT_NE(analytics.find("\"eventData\": {\n\"install.analytics\":\"opt-in\",\n"
                           "\"install.application\":\"Quillmap\",\n"),
            std::string::npos)
      << analytics;
  // The event thread logs the event with its core properties joined by "|".
  EXPECT_EQ(Count("TrackingByAnalyticsSDKThreadFunc: event=\"install.start\", properties=\""
                  "install.application=Quillmap|install.language=de|product.language=de|"
                  "install.stub-version=24.1.0.2|device.bits=64|device.os=Windows 10|"
                  "device.os-version=10.0.19045|device.lang=en\""),
            1u);
}

// An empty value ("a=") and an empty event name both fail in the event thread, and nothing reaches
// the page.
TEST_F(ProductOperations, BadEventDataIsReportedByTheEventThread) {
  Call("trackingByAnalyticsSDK", {S("install.start"), S("a=")});
  Call("trackingByAnalyticsSDK", {S(""), S("")});
  Deliver();
  EXPECT_EQ(Count("TrackingByAnalyticsSDKThreadFunc: tracking failed!"), 2u);
  EXPECT_TRUE(record_->delivered.empty());
}

TEST_F(ProductOperations, OneClosingEventWhenThePageSentNone) {
  // The fixture is rebuilt for each case, so each closing event starts from a fresh tracker.
  for (bool crashed : {false, true}) {
    SCOPED_TRACE(crashed);
    TearDown();
    // Replaced before SetUp, since SetUp hands record_ to the page factory.
    record_ = std::make_shared<FakePageRecord>();
    SetUp();
    Call("trackingByAnalyticsSDK", {S("install.start"), S("")});
    methods_->SendClosingEvent(crashed);
    methods_->SendClosingEvent(crashed);  // only the first one counts
    Deliver();
    ASSERT_EQ(record_->delivered.size(), 2u);
    const std::string& closing = record_->delivered[1];
    EXPECT_NE(closing.find("\"eventName\":\"install.completed\""), std::string::npos);
    // A crash closes with NOK and UnknowError, a plain close with CNX and UserCanceled, spelled as
    // sent.
    const std::string status = crashed ? "\"install.completed\":\"NOK\",\n"
                                         "\"install.fail-reason\":\"UnknowError\",\n"
                                       : "\"install.completed\":\"CNX\",\n"
                                         "\"install.fail-reason\":\"UserCanceled\",\n";
    EXPECT_NE(closing.find("\"eventData\": {\n" + status + "\"install.application\":\"Quillmap\""),
              std::string::npos)
        << closing;
  }
}

// The page's own completion event, whatever the case of its name, suppresses the closing event, so
// only one text arrives.
TEST_F(ProductOperations, NoClosingEventAfterThePageCompleted) {
  Call("trackingByAnalyticsSDK", {S("INSTALL.Completed"), S("install.completed=OK")});
  // The closing event comes at once, before the event thread may even have run.
  methods_->SendClosingEvent(false);
  Deliver();
  ASSERT_EQ(record_->delivered.size(), 1u);
  EXPECT_NE(record_->delivered[0].find("\"install.completed\":\"OK\""), std::string::npos);
}

// A program that no process matches answers false at once, without a box, and so does an empty
// name. A match ignores case and the ".exe" ending: "QUILLMAP.EXE" and "quillmap" both find the
// process.
TEST_F(ProductOperations, IsRunningAsksUntilTheProgramIsGone) {
  AddProcess(100, "bash", "/usr/bin/bash");
  EXPECT_EQ(Call("isRunning", {S("Quillmap.exe"), S("Quillmap"), S("Close it")}).value, B(false));
  EXPECT_EQ(Call("isRunning", {S(""), S("Quillmap"), S("Close it")}).value, B(false));
  EXPECT_TRUE(window_.actions.empty());

  AddProcess(200, "Quillmap", "/opt/Quillmap/Quillmap");
  // Cancel (or closing the box): true.
  CallResult cancelled = Call("isRunning", {S("QUILLMAP.EXE"), S("Quillmap"), S("Close it")});
  ASSERT_EQ(cancelled.hr, platform::E_PENDING);
  ASSERT_EQ(window_.actions,
            std::vector<std::string>{"message Close it | Quillmap [retry cancel]"});
  window_.Answer(DialogResponse::kCancel);
  ASSERT_TRUE(cancelled.pending->done());
  EXPECT_EQ(cancelled.pending->result(), B(true));

  // Retry while it runs shows the box again; Retry after it ended answers false.
  window_.actions.clear();
  CallResult retried = Call("isRunning", {S("quillmap"), S("Quillmap"), S("Close it")});
  ASSERT_EQ(retried.hr, platform::E_PENDING);
  window_.Answer(DialogResponse::kRetry);
  // Retry re-checks the processes: while the program still runs the box comes back, and once it is
  // gone the answer is false with no further box.
  EXPECT_FALSE(retried.pending->done());
  EXPECT_EQ(window_.actions.size(), 2u);
  RemoveProcess(200);
  window_.Answer(DialogResponse::kRetry);
  ASSERT_TRUE(retried.pending->done());
  EXPECT_EQ(retried.pending->result(), B(false));
  EXPECT_EQ(window_.actions.size(), 2u);
}

// On this fake machine the answer is "none".
TEST_F(ProductOperations, OfficeVersionThroughThePage) {
  EXPECT_EQ(Call("getOfficeVersion", {B(true)}).value, S("none"));
}

}  // namespace
}  // namespace launchweave::product
