/*
 * Starts a long operation on a detached thread. It packs a shared hold on the context, the
 * thread's name, the page callback and the body into a heap Job, counts the thread as started, and
 * moves the Job into the thread. The thread runs the body under a catch-all guard that logs any
 * escape through the context. It then drops the Job before it releases its platform thread state
 * and reports ThreadEnded.
 */
#include "htmlui/long_operation.h"

#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/work_queue.h"

namespace launchweave::htmlui {

platform::HRESULT StartLongOperation(OperationContext& context, const char* thread_name,
                                     std::shared_ptr<platform::ScriptFunction> callback,
                                     LongOperationBody body) {
  if (callback == nullptr) return platform::E_POINTER;
  struct Job {
    std::shared_ptr<OperationContext> context;
    std::string name;
    std::shared_ptr<platform::ScriptFunction> callback;
    LongOperationBody body;
  };
  auto job = std::make_unique<Job>(
      Job{context.shared_from_this(), thread_name, std::move(callback), std::move(body)});
  // The thread is counted before it exists, so the count cannot miss a thread that ends at once;
  // the catch below takes the count back when the thread cannot be created.
  context.ThreadStarted();
  try {
    std::thread([job = std::move(job)]() mutable noexcept {
      try {
        job->body(*job->context, *job->callback);
      } catch (const std::exception& e) {
        job->context->Error("%s stopped by an exception: %s", job->name.c_str(), e.what());
      } catch (...) {
        job->context->Error("%s stopped by an unknown exception", job->name.c_str());
      }
      // What the body holds goes first; the thread counts as ended only after that.
      std::shared_ptr<OperationContext> held = std::move(job->context);
      job.reset();
      platform::ReleaseThreadState();
      held->ThreadEnded();
    }).detach();
  } catch (const std::system_error&) {
    context.ThreadEnded();
    return platform::E_OUTOFMEMORY;
  }
  return platform::S_OK;
}

}  // namespace launchweave::htmlui
