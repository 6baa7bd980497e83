// PendingCall: the answer of an operation that waits on the user or on slow work. The handler
// asks its ExternalMethods object to defer the call (ExternalMethods::Defer), starts something
// that does not block (a dialog, or work on another thread through CompleteOffThread), returns
// E_PENDING, and later completes the call. The bridge holds the page's request meanwhile and
// answers "pending" to let the page ask again.
//
// Thread safety: UI thread only (CompleteOffThread's work runs on its own thread).
#pragma once

#include <functional>
#include <memory>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace launchweave::htmlui {

class PendingCall {
 public:
  // The first completion wins; later ones are ignored.
  void Complete(platform::HRESULT hr, platform::Variant result = {});
  // Nobody will take the answer any more (the window and its server are gone): the listener is
  // dropped and so is every later completion.
  void Abandon();

  bool done() const { return done_; }
  bool abandoned() const { return abandoned_; }
  platform::HRESULT hr() const { return hr_; }
  const platform::Variant& result() const { return result_; }

  // Runs once when the call completes (at once when it already has).
  void OnComplete(std::function<void()> listener);

 private:
  bool done_ = false;
  bool abandoned_ = false;
  platform::HRESULT hr_ = platform::E_PENDING;
  platform::Variant result_;
  std::function<void()> listener_;
};

// What slow work hands back to the UI thread: it runs there and gives the call's result.
using FinishStep = std::function<platform::Variant()>;

// For a handler whose answer needs work that must not hold up the UI thread (a service
// exchange of many seconds): runs work on a thread of its own, then the step it returns on the
// UI thread (the caller's thread-default main context), which completes the call with S_OK and
// the step's value. The step does not run once the call is abandoned, so it may use what lives
// as long as the window; work itself must use only what it owns. An exception from either
// completes the call with E_UNEXPECTED. Call on the UI thread; returns E_PENDING, for the handler
// to return.
platform::HRESULT CompleteOffThread(std::shared_ptr<PendingCall> call,
                                    std::function<FinishStep()> work);

}  // namespace launchweave::htmlui
