#include "htmlui/dialog_operations.h"

#include "htmlui/pending_call.h"
#include "htmlui/window_control.h"

namespace launchweave::htmlui {

using namespace platform;

HRESULT OnMessageBox(ExternalMethods& methods, uint16_t flags, const DispParams& params,
                     Variant* /*result*/) {
  const HRESULT hr = methods.CheckInvocation(flags, DISPATCH_METHOD, params, {VT_BSTR, VT_BSTR});
  if (Failed(hr)) return hr;
  const std::string& caption = params.args[0].bstr;
  const std::string& text = params.args[1].bstr;
  methods.Debug("ZSMessageBox: %s %s", text.c_str(), caption.c_str());
  WindowControl* window = methods.window();
  if (window == nullptr) return S_OK;  // no window to show it over
  std::shared_ptr<PendingCall> pending = methods.Defer();
  window->ShowMessage(text, caption, DialogButtons::kOk,
                      [pending](DialogResponse) { pending->Complete(S_OK); });
  return E_PENDING;
}

void RegisterDialogOperations(ExternalMethods& methods) {
  methods.RegisterMethod("messageBox",
                         [&methods](uint16_t flags, const DispParams& params, Variant* result) {
                           return OnMessageBox(methods, flags, params, result);
                         });
}

}  // namespace launchweave::htmlui
