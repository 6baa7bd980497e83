#include "workflow/workflow_host.h"

#include <thread>
#include <utility>

#include "operations/context_access.h"
#include "workflow/connection_check.h"

namespace launchweave::workflow {

WorkflowHost::WorkflowHost(htmlui::ExternalMethods& methods, htmlui::HtmlExternal& external,
                           WorkflowOptions options)
    : methods_(methods), external_(external), options_(std::move(options)) {}

void WorkflowHost::RetryPause(std::chrono::milliseconds duration) {
  if (options_.retry_pause) {
    options_.retry_pause(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

bool WorkflowHost::CheckConnection(const std::string& url) {
  return options_.check_connection ? options_.check_connection(url)
                                   : workflow::CheckConnection(url);
}

std::string WorkflowHost::ProductId() { return operations::ProductIdOf(methods_); }

std::string WorkflowHost::FrameworkKey() { return operations::FrameworkKeyOf(methods_); }

}  // namespace launchweave::workflow
