/*
 * Implements the two message-box operations. Each handler reads its text and caption and logs a
 * line. With a window, it shows a dialog and returns E_PENDING, having given the dialog a callback
 * that completes the deferred call. DialogOperations() declares both operations for
 * ExternalMethods::Register, whose wrapper applies the flag, count and type rules before either
 * handler runs.
 */
#include "htmlui/dialog_operations.h"

#include "htmlui/pending_call.h"
#include "htmlui/window_control.h"

namespace launchweave::htmlui {
namespace {

using namespace platform;

HRESULT OnMessageBox(OperationContext& context, const ScriptArgs& args, Variant* /*result*/) {
  // Text(0) is the script's first argument, which the DispParams list holds last.
  const std::string& text = args.Text(0);
  const std::string& caption = args.Text(1);
  context.Debug("ZSMessageBox: %s %s", text.c_str(), caption.c_str());
  WindowControl* window = context.window();
  if (window == nullptr) return S_OK;  // no window to show it over
  std::shared_ptr<PendingCall> pending = context.Defer();
  // The callback keeps its own reference to the pending call until the dialog answers. Every
  // response, Cancel included, completes the call with S_OK and no result.
  window->ShowMessage(text, caption, DialogButtons::kOk,
                      [pending](DialogResponse) { pending->Complete(S_OK); });
  return E_PENDING;
}

HRESULT OnConfirmMessageBox(OperationContext& context, const ScriptArgs& args, Variant* result) {
  // The context is held by shared reference because this lambda also runs inside the dialog
  // callback, after the handler has returned.
  auto answer = [context = context.shared_from_this()](DialogResponse response) {
    const bool ok = response == DialogResponse::kOk;
    context->Debug("EMConfirmMessageBox Result : %s", ok ? "Close" : "Cancel Close");
    return Variant::Bool(ok);
  };
  WindowControl* window = context.window();
  // Without a window the answer is Cancel, so the page gets false, and the log line is still
  // written.
  if (window == nullptr) {
    *result = answer(DialogResponse::kCancel);
    return S_OK;
  }
  std::shared_ptr<PendingCall> pending = context.Defer();
  window->ShowMessage(
      args.Text(0), args.Text(1), DialogButtons::kOkCancel,
      [pending, answer](DialogResponse response) { pending->Complete(S_OK, answer(response)); });
  return E_PENDING;
}

}  // namespace

OperationTable DialogOperations() {
  return {
      {"messageBox", kMethod, {VT_BSTR, VT_BSTR}, nullptr, OnMessageBox},
      {"confirmMessageBox",
       kMethodGet,
       {VT_BSTR, VT_BSTR},
       "EMConfirmMessageBox",
       OnConfirmMessageBox},
  };
}

}  // namespace launchweave::htmlui
