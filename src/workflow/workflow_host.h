// What the long operations of the install workflow share: the methods object (log, properties,
// framework), the page-facing external object (transfer flags, ZIP progress, last installer
// code), the reset counter of the Windows Installer message handler, and the two waits on the
// outside world that tests replace: the pause between download attempts and the connection
// check.
//
// Ownership: the handlers and their worker threads hold it by shared_ptr; the methods and
// external objects outlive it (the framework's lifetime). Thread safety: any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "htmlui/external_methods.h"
#include "htmlui/html_external.h"

namespace launchweave {
class PropertyStore;
}

namespace launchweave::workflow {

struct WorkflowOptions {
  // The pause between download attempts; sleeps for the given time when empty.
  std::function<void(std::chrono::milliseconds)> retry_pause;
  // Whether a connection to the URL's server can be made; CheckConnection when empty.
  std::function<bool(const std::string& url)> check_connection;
};

class WorkflowHost {
 public:
  WorkflowHost(htmlui::ExternalMethods& methods, htmlui::HtmlExternal& external,
               WorkflowOptions options = {});

  htmlui::ExternalMethods& methods() { return methods_; }
  htmlui::HtmlExternal& external() { return external_; }
  PropertyStore& properties() { return methods_.properties(); }
  Logger* logger() { return methods_.logger(); }

  void RetryPause(std::chrono::milliseconds duration);
  bool CheckConnection(const std::string& url);

  // The product's identity and framework key from the context, or the built-in product when
  // there is no framework.
  std::string ProductId();
  std::string FrameworkKey();

  // Reset messages the Windows Installer handler has seen in the current install.
  std::atomic<int> msi_reset_count{0};

 private:
  htmlui::ExternalMethods& methods_;
  htmlui::HtmlExternal& external_;
  WorkflowOptions options_;
};

}  // namespace launchweave::workflow
