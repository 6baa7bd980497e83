#include "htmlui/pending_call.h"

#include <utility>

#include "htmlui/ui_thread.h"

namespace launchweave::htmlui {

void PendingCall::Complete(platform::HRESULT hr, platform::Variant result) {
  CheckUiThread("PendingCall::Complete");
  if (done_) return;
  done_ = true;
  hr_ = hr;
  result_ = std::move(result);
  if (listener_) {
    auto listener = std::move(listener_);
    listener_ = nullptr;
    listener();
  }
}

void PendingCall::OnComplete(std::function<void()> listener) {
  if (done_) {
    if (listener) listener();
    return;
  }
  listener_ = std::move(listener);
}

}  // namespace launchweave::htmlui
