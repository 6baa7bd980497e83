// ScriptFunction: a handle on a function of the page that any thread may call. The call is
// carried to the UI thread, delivered to the page, and the caller waits until the page's function
// has run, or until the page is gone (then the call fails at once with RPC_E_DISCONNECTED).
// Calls from one thread stay in order, because each waits for the page's acknowledgement.
//
// Thread safety: Invoke from any thread. On the UI thread itself the call cannot wait (the page
// may be blocked in a call to us): it is queued for the page and answered S_OK at once.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace launchweave::platform {

class ScriptFunction {
 public:
  virtual ~ScriptFunction() = default;
  // IDispatch::Invoke with DISPID_VALUE and DISPATCH_METHOD; the page's return value is ignored.
  virtual HRESULT Invoke(const DispParams& params) = 0;
};

// Calls the function with VT_I4 values given in the script's order (the first value is the
// function's first parameter); they are passed reversed, as DISPPARAMS wants.
HRESULT CallScriptFunction(ScriptFunction& function, std::initializer_list<int32_t> values);

}  // namespace launchweave::platform
