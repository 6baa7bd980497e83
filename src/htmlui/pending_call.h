// PendingCall: the answer of an operation that waits on the user. The handler asks its
// ExternalMethods object to defer the call (ExternalMethods::Defer), starts something that does
// not block (a non-modal-looping dialog), returns E_PENDING, and later completes the call. The
// bridge holds the page's request meanwhile and answers "pending" to let the page ask again.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace launchweave::htmlui {

class PendingCall {
 public:
  // The first completion wins; later ones are ignored.
  void Complete(platform::HRESULT hr, platform::Variant result = {});

  bool done() const { return done_; }
  platform::HRESULT hr() const { return hr_; }
  const platform::Variant& result() const { return result_; }

  // Runs once when the call completes (at once when it already has).
  void OnComplete(std::function<void()> listener);

 private:
  bool done_ = false;
  platform::HRESULT hr_ = platform::E_PENDING;
  platform::Variant result_;
  std::function<void()> listener_;
};

}  // namespace launchweave::htmlui
