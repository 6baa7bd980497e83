// The window goes away while long operations still run on their threads: the end of the run and
// the framework's teardown must not free anything those threads still use. The page's functions
// here hold each worker inside its call to the page until the teardown is over, as a page that is
// busy or going away would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/framework_lifecycle.h"
#include "app/operation_tables.h"
#include "downloader/testing/fault_server.h"
#include "htmlui/html_external.h"
#include "htmlui/operation.h"
#include "htmlui/operation_context.h"
#include "htmlui/window_control_fake.h"
#include "support/process_runner.h"

namespace launchweave {
namespace {

using namespace platform;
using downloader::testing::FaultServer;

// Holds every caller until Open(); once the page is gone, calls fail as the real channel's do.
class GatedPageFunction : public ScriptFunction {
 public:
  HRESULT Invoke(const DispParams& params) override {
    std::unique_lock lock(mutex_);
    // The first value in script order is the result code.
    const htmlui::ScriptArgs args(params);
    values_.push_back(args.size() == 0 ? -1 : args.Int(0));
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
    return gone_ ? RPC_E_DISCONNECTED : S_OK;
  }
  bool WaitUntilHeld(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return waiting_ > 0; });
  }
  // Waits for a call whose first value is not 10 (progress); that is the operation's last.
  bool WaitForFinal(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] {
      for (int32_t value : values_) {
        if (value != 10) return true;
      }
      return false;
    });
  }
  void Open(bool page_gone) {
    std::lock_guard lock(mutex_);
    open_ = true;
    gone_ = page_gone;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> values_;
  int waiting_ = 0;
  bool open_ = false;
  bool gone_ = false;
};

TEST(Teardown, TheWindowClosesWhileADownloadAndAVerificationRun) {
  launchweave::testing::ScratchFolder scratch;
  setenv("LAUNCHWEAVE_ROOT", (scratch / "root").c_str(), 1);
  setenv("TMPDIR", (scratch / "tmp").c_str(), 1);
  // Reports at the end of the run go nowhere, at once.
  setenv("LAUNCHWEAVE_SERVICE_URL", "https://127.0.0.1:1", 1);
  std::filesystem::create_directories(scratch / "tmp");
  std::filesystem::create_directories(scratch / "medium/disk1/packages");
  launchweave::testing::WriteFile(scratch / "medium/disk1/packages/product.msi", "msi");

  const std::string body(256 * 1024, 'q');
  FaultServer server([&](FaultServer&, int fd, const std::string&) {
    FaultServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body);
  });

  auto framework = CreateHeadlessFramework();
  ASSERT_NE(framework, nullptr);
  auto methods = std::make_unique<htmlui::ExternalMethods>(framework->operations);
  ASSERT_TRUE(RegisterOperationTables(*methods));
  htmlui::HtmlExternal& external = *framework->external;
  external.SetMethods(methods.get());
  htmlui::FakeWindowControl window;
  external.SetWindow(&window);
  std::weak_ptr<htmlui::OperationContext> context = framework->operations;

  auto call = [&](const std::string& name, std::vector<Variant> script_args) {
    int32_t id = 0;
    EXPECT_EQ(external.GetDispID(name, 0, &id), S_OK) << name;
    DispParams params;
    params.args.assign(script_args.rbegin(), script_args.rend());
    Variant result;
    return external.InvokeEx(id, external.InvokeKind(static_cast<size_t>(id - 1)), params, &result);
  };
  auto download_page = std::make_shared<GatedPageFunction>();
  auto verify_page = std::make_shared<GatedPageFunction>();
  ASSERT_EQ(call("download",
                 {Variant::Bstr(server.Url("/product.msi")),
                  Variant::Bstr(scratch / "tmp/product.msi"), Variant::Bstr(""),
                  Variant::Bool(false), Variant::Bool(false), Variant::Dispatch(download_page)}),
            S_OK);
  ASSERT_EQ(call("verifyFileInSpecialDirectory",
                 {Variant::Bstr(scratch / "medium"), Variant::Bstr("packages/product.msi"),
                  Variant::Dispatch(verify_page)}),
            S_OK);
  ASSERT_TRUE(download_page->WaitUntilHeld());
  ASSERT_TRUE(verify_page->WaitUntilHeld());

  // The window closes: the run ends and everything the entry point owns goes.
  external.SetWindow(nullptr);
  EndRun(*framework);
  DestroyFramework(std::move(framework));
  methods.reset();
  EXPECT_FALSE(context.expired()) << "the workers still hold the operation context";

  // The workers go on to their end with what they hold.
  download_page->Open(true);
  verify_page->Open(true);
  EXPECT_TRUE(download_page->WaitForFinal());
  EXPECT_TRUE(verify_page->WaitForFinal());
  for (int i = 0; i < 1000 && !context.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(context.expired()) << "the last worker let go of the context";

  unsetenv("LAUNCHWEAVE_SERVICE_URL");
  unsetenv("LAUNCHWEAVE_ROOT");
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace launchweave
