/*
 * Turns declared operations into dispatch entries. Register reverses each declaration's
 * script-order types into the order DispParams holds them. It then wraps the handler in a closure
 * that checks the UI thread, logs the entry line, applies the flag, count and type rules, calls
 * the handler and turns exceptions into E_FAIL. RegisterMethod stores the closure in the
 * name-ordered map unless the table is frozen or the name is taken. Every closure captures the
 * context shared_ptr, so the closures also work from a copy of the map.
 */
#include "htmlui/external_methods.h"

#include <exception>
#include <utility>

#include "htmlui/pending_call.h"
#include "htmlui/ui_thread.h"

namespace launchweave::htmlui {

using platform::DispParams;
using platform::HRESULT;

namespace {

HRESULT CheckTypes(const OperationContext& context, const DispParams& params,
                   const platform::VarType* types, size_t count) {
  if (params.args.size() != count) {
    context.Debug("CheckParamTypes -- DISP_E_BADPARAMCOUNT");
    return platform::DISP_E_BADPARAMCOUNT;
  }
  for (size_t i = 0; i < count; ++i) {
    // Only the first mismatch is logged and returned; later entries are not examined.
    if (params.args[i].vt != types[i]) {
      context.Debug("CheckParamTypes -- DISP_E_TYPEMISMATCH -- %zu %d %d", i,
                    static_cast<int>(params.args[i].vt), static_cast<int>(types[i]));
      return platform::DISP_E_TYPEMISMATCH;
    }
  }
  return platform::S_OK;
}

// The calling rules in their order: flags, then count (no named arguments), then types.
HRESULT CheckInvocation(const OperationContext& context, uint16_t flags, uint16_t expected_flags,
                        const DispParams& params,
                        const std::vector<platform::VarType>& reversed_types, ArgumentCheck check) {
  // kNone lets any flags and arguments through to the handler.
  if (check == ArgumentCheck::kNone) return platform::S_OK;
  // Flags must equal the declared kind exactly. A call with flags 3 is refused for a kMethod
  // operation, and one with DISPATCH_METHOD alone is refused for a kMethodGet operation.
  if (flags != expected_flags) return platform::DISP_E_MEMBERNOTFOUND;
  // Any named argument, such as DISPID_PROPERTYPUT, is treated as a wrong count.
  if (!params.named_args.empty() || params.args.size() != reversed_types.size()) {
    return platform::DISP_E_BADPARAMCOUNT;
  }
  if (check == ArgumentCheck::kCountOnly) return platform::S_OK;
  return CheckTypes(context, params, reversed_types.data(), reversed_types.size());
}

}  // namespace

ExternalMethods::ExternalMethods(std::shared_ptr<OperationContext> context)
    : context_(std::move(context)) {}

ExternalMethods::~ExternalMethods() = default;

bool ExternalMethods::Register(const OperationTable& table) {
  bool all = true;
  // Register is evaluated before all, so every declaration is attempted even after a refusal; all
  // only records whether any of them failed.
  for (const OperationDecl& decl : table) all = Register(decl) && all;
  return all;
}

bool ExternalMethods::Register(const OperationDecl& decl) {
  // Script types are declared first parameter first, while DispParams holds the arguments last
  // first. For example, {VT_BSTR, VT_I4} becomes a check for {VT_I4, VT_BSTR}.
  std::vector<platform::VarType> reversed(decl.script_types.rbegin(), decl.script_types.rend());
  // The wrapper holds the context itself, so a dispatch table copied from this one stays whole.
  auto handler = [context = context_, decl, reversed](uint16_t flags, const DispParams& params,
                                                      platform::Variant* result) -> HRESULT {
    CheckUiThread(decl.name.c_str());
    try {
      // Logged before the checks, so refused and throwing calls still write the entry line.
      if (decl.entry_log != nullptr) context->Debug("%s", decl.entry_log);
      HRESULT hr = CheckInvocation(*context, flags, decl.kind, params, reversed, decl.check);
      if (platform::Failed(hr)) return hr;
      platform::Variant value;
      // The handler writes into a local Variant, so a refused, failed or throwing call never
      // touches the caller's result.
      hr = decl.handler(*context, ScriptArgs(params, result != nullptr), &value);
      // An empty value leaves *result as the caller had it. A null result place means nothing is
      // copied back at all.
      if (result != nullptr && platform::Succeeded(hr) && value.vt != platform::VT_EMPTY) {
        *result = std::move(value);
      }
      return hr;
    } catch (const std::exception& error) {
      context->Error("%s failed: %s", decl.name.c_str(), error.what());
    } catch (...) {
      context->Error("%s failed", decl.name.c_str());
    }
    return platform::E_FAIL;
  };
  // Checked before anything is stored, so a declaration without a handler never enters the map.
  if (!decl.handler) {
    context_->Error("Operation %s refused: no handler", decl.name.c_str());
    return false;
  }
  return RegisterMethod(decl.name, std::move(handler), decl.kind);
}

bool ExternalMethods::RegisterMethod(const std::string& name, MethodHandler handler,
                                     uint16_t invoke_kind) {
  // A frozen table refuses every name. Otherwise try_emplace leaves an existing entry in place, so
  // the first registration of a name wins.
  if (frozen_) {
    context_->Error("Operation %s refused: the table is frozen", name.c_str());
    return false;
  }
  // Two tables that declare one name would leave the page with whichever came last.
  if (!methods_.try_emplace(name, MethodEntry{std::move(handler), invoke_kind}).second) {
    context_->Error("Operation %s refused: the name is already registered", name.c_str());
    return false;
  }
  return true;
}

HRESULT ExternalMethods::CheckParamTypes(const DispParams& params, const platform::VarType* types,
                                         size_t count) {
  return CheckTypes(*context_, params, types, count);
}

void ExternalMethods::SetWindow(WindowControl* window) { context_->SetWindow(window); }

std::shared_ptr<PendingCall> ExternalMethods::TakeDeferred() { return context_->TakeDeferred(); }

}  // namespace launchweave::htmlui
