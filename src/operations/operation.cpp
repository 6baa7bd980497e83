/*
 * The handler captures a copy of the declaration and a reversed type list, so it does not depend
 * on the caller's decl after registration. Counts and types are checked in the bridge's reversed
 * order, while ScriptArgs undoes the reversal for the body.
 */
#include "operations/operation.h"

#include <exception>
#include <utility>

namespace launchweave::operations {

using platform::HRESULT;

ScriptArgs::ScriptArgs(const platform::DispParams& params) {
  // The bridge delivers arguments reversed: the last script parameter comes first.
  for (auto it = params.args.rbegin(); it != params.args.rend(); ++it) args_.push_back(&*it);
}

void AddOperation(htmlui::ExternalMethods& methods, const OperationDecl& decl, OperationBody body) {
  // CheckParamTypes sees arguments as the bridge delivers them, last script parameter first, so
  // the expected types are reversed once here: script {BSTR, BOOL} becomes {BOOL, BSTR}.
  std::vector<platform::VarType> reversed(decl.script_types.rbegin(), decl.script_types.rend());
  OperationDecl kept = decl;
  htmlui::ExternalMethods* owner = &methods;
  auto handler = [owner, kept, reversed, body = std::move(body)](
                     uint16_t flags, const platform::DispParams& params,
                     platform::Variant* result) -> HRESULT {
    try {
      if (kept.entry_log != nullptr) owner->Debug("%s", kept.entry_log);
      if (flags != kept.kind) return platform::DISP_E_MEMBERNOTFOUND;
      if (!params.named_args.empty() || params.args.size() != reversed.size()) {
        return platform::DISP_E_BADPARAMCOUNT;
      }
      if (kept.check_types) {
        HRESULT hr = owner->CheckParamTypes(params, reversed.data(), reversed.size());
        if (platform::Failed(hr)) return hr;
      }
      platform::Variant value;
      HRESULT hr = body(ScriptArgs(params), &value);
      // A failed HRESULT or an empty variant leaves *result untouched, so a body that sets nothing
      // reports no value.
      if (result != nullptr && platform::Succeeded(hr) && value.vt != platform::VT_EMPTY) {
        *result = std::move(value);
      }
      return hr;
    } catch (const std::exception& error) {
      owner->Error("%s failed: %s", kept.name, error.what());
    } catch (...) {
      owner->Error("%s failed", kept.name);
    }
    return platform::E_FAIL;
  };
  methods.RegisterMethod(decl.name, std::move(handler), decl.kind);
}

}  // namespace launchweave::operations
