/*
 * Completes a PendingCall once and hands its answer to a single listener, and runs slow work on a
 * detached thread whose returned step is posted back to the caller's thread-default main context
 * as an idle source. Complete records the first result and fires the listener, Abandon turns later
 * completions into no-ops, and RunStep turns the step's value or exception into S_OK or
 * E_UNEXPECTED. If no thread can be started, the work and its step both run on the calling thread
 * before E_PENDING is returned.
 */
#include "htmlui/pending_call.h"

#include <system_error>
#include <thread>
#include <utility>

#include "htmlui/ui_thread.h"
#include "platform/glib_ptr.h"

namespace launchweave::htmlui {

void PendingCall::Complete(platform::HRESULT hr, platform::Variant result) {
  CheckUiThread("PendingCall::Complete");
  if (done_ || abandoned_) return;
  done_ = true;
  hr_ = hr;
  result_ = std::move(result);
  if (listener_) {
    // The listener is moved out and the member cleared before it runs, so it runs at most once
    // even if it calls back into this object.
    auto listener = std::move(listener_);
    listener_ = nullptr;
    listener();
  }
}

void PendingCall::Abandon() {
  abandoned_ = true;
  listener_ = nullptr;
}

void PendingCall::OnComplete(std::function<void()> listener) {
  if (done_) {
    if (listener) listener();
    return;
  }
  listener_ = std::move(listener);
}

namespace {

struct Finishing {
  std::shared_ptr<PendingCall> call;
  FinishStep step;  // empty when the work failed
};

void RunStep(PendingCall& call, const FinishStep& step) {
  // An abandoned call skips the step entirely, so the step never touches what died with the
  // window.
  if (call.abandoned()) return;
  if (!step) {
    call.Complete(platform::E_UNEXPECTED);
    return;
  }
  try {
    call.Complete(platform::S_OK, step());
  } catch (...) {
    call.Complete(platform::E_UNEXPECTED);
  }
}

FinishStep RunWork(const std::function<FinishStep()>& work) {
  try {
    return work();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

platform::HRESULT CompleteOffThread(std::shared_ptr<PendingCall> call,
                                    std::function<FinishStep()> work) {
  platform::GMainContextPtr context(g_main_context_ref_thread_default());
  auto body = [call, work,
               context = std::shared_ptr<GMainContext>(context.release(),
                                                       g_main_context_unref)]() noexcept {
    // Work runs here, off the UI thread; a null step, whether returned or caused by an exception,
    // later completes the call with E_UNEXPECTED.
    auto* finishing = new Finishing{call, RunWork(work)};
    // A source of the UI context: the step runs when its loop next turns, never on this thread.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* f = static_cast<Finishing*>(data);
          RunStep(*f->call, f->step);
          return G_SOURCE_REMOVE;
        },
        finishing, [](gpointer data) { delete static_cast<Finishing*>(data); });
    g_source_attach(source, context.get());
    g_source_unref(source);
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    // No thread: the page waits for the work here instead.
    RunStep(*call, RunWork(work));
  }
  return platform::E_PENDING;
}

}  // namespace launchweave::htmlui
