/*
 * Packs VT_I4 values given in script order into DispParams, reversed as DISPPARAMS wants, and
 * passes them to a ScriptFunction to run or only to start.
 */
#include "platform/com/script_function.h"

namespace launchweave::platform {
namespace {

DispParams Reversed(std::initializer_list<int32_t> values) {
  DispParams params;
  params.args.reserve(values.size());
  // Walks back from the end, so {1, 2, 3} gives args 3, 2, 1.
  for (auto it = values.end(); it != values.begin();) {
    --it;
    params.args.push_back(Variant::I4(*it));
  }
  return params;
}

}  // namespace

HRESULT CallScriptFunction(ScriptFunction& function, std::initializer_list<int32_t> values) {
  return function.Invoke(Reversed(values));
}

ScriptCall BeginScriptCall(ScriptFunction& function, std::initializer_list<int32_t> values) {
  return function.Begin(Reversed(values));
}

}  // namespace launchweave::platform
