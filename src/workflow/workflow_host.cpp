/*
 * Builds the workflow host and sends its two outside-world waits to the WorkflowOptions functions
 * when they are set, and otherwise to a real sleep and the real connection check.
 */
#include "workflow/workflow_host.h"

#include <thread>
#include <utility>

#include "workflow/connection_check.h"

namespace launchweave::workflow {

WorkflowHost::WorkflowHost(std::shared_ptr<htmlui::OperationContext> context,
                           WorkflowOptions options)
    : context_(std::move(context)),
      options_(std::move(options)),
      install_stop_(options_.install_stop ? options_.install_stop
                                          : std::make_shared<InstallStop>()) {}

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

}  // namespace launchweave::workflow
