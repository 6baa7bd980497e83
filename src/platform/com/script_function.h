// ScriptFunction: a handle on a function of the page that any thread may call. The call is
// carried to the UI thread, delivered to the page, and the caller waits until the page's function
// has run, or until the page is gone (then the call fails at once with RPC_E_DISCONNECTED).
// Calls reach the page in the order they were started.
//
// Thread safety: Invoke and Begin from any thread. On the UI thread itself the call cannot wait
// (the page may be blocked in a call to us): it is queued for the page and answered S_OK at once.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace launchweave::platform {

// A call on its way to the page. Wait() blocks until the page's function has run and gives the
// outcome; a caller that must not keep a lock while the page runs starts the call under its lock
// and waits after releasing it. Move-only.
class ScriptCall {
 public:
  ScriptCall() = default;  // nothing to wait for: S_OK
  explicit ScriptCall(HRESULT finished) : hr_(finished) {}
  explicit ScriptCall(std::function<HRESULT()> wait) : wait_(std::move(wait)) {}
  ScriptCall(ScriptCall&&) = default;
  ScriptCall& operator=(ScriptCall&&) = default;
  ScriptCall(const ScriptCall&) = delete;
  ScriptCall& operator=(const ScriptCall&) = delete;

  HRESULT Wait() {
    if (wait_) {
      hr_ = wait_();
      wait_ = nullptr;
    }
    return hr_;
  }

 private:
  std::function<HRESULT()> wait_;
  HRESULT hr_ = S_OK;
};

class ScriptFunction {
 public:
  virtual ~ScriptFunction() = default;
  // IDispatch::Invoke with DISPID_VALUE and DISPATCH_METHOD; the page's return value is ignored.
  virtual HRESULT Invoke(const DispParams& params) = 0;
  // Starts the call; Wait() on the result finishes it. Calls started one after the other reach
  // the page in that order. Handles that cannot split the call run it here.
  virtual ScriptCall Begin(const DispParams& params) { return ScriptCall(Invoke(params)); }
};

// Calls the function with VT_I4 values given in the script's order (the first value is the
// function's first parameter); they are passed reversed, as DISPPARAMS wants.
HRESULT CallScriptFunction(ScriptFunction& function, std::initializer_list<int32_t> values);
// The same, started only (see ScriptFunction::Begin).
ScriptCall BeginScriptCall(ScriptFunction& function, std::initializer_list<int32_t> values);

}  // namespace launchweave::platform
