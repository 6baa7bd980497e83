// The one way to write a page operation. An operation is declared, not coded against the
// dispatch: its name, the invocation kind the page's engine uses, the argument types in the
// order the script writes them, an optional DEBUG line on entry, and the handler. Each folder
// keeps its operations in a table (OperationTable) and the composition root registers the
// tables on the ExternalMethods object (ExternalMethods::Register), which is the only place
// where the calling rules are applied:
//
//   1. the entry line, if any, is logged (also for calls that then fail the checks);
//   2. flags other than the declared kind give DISP_E_MEMBERNOTFOUND;
//   3. named arguments or another argument count give DISP_E_BADPARAMCOUNT;
//   4. CheckParamTypes compares the types (its failure is returned unchanged);
//   (ArgumentCheck relaxes 4, or 2 to 4 for the few operations that take anything;)
//   5. the handler runs with the context and the arguments in script order; what it stores in
//      *result reaches the caller only when the caller asked for a result and the handler
//      succeeded;
//   6. an exception that escapes the handler is logged at ERROR level and answered with E_FAIL.
//
// A handler that waits on the user defers its answer through the context (Defer, E_PENDING); a
// long operation starts its worker with StartLongOperation (htmlui/long_operation.h).
//
// Thread safety: tables are plain data; handlers run on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "htmlui/operation_context.h"
#include "platform/com/hresult.h"
#include "platform/com/script_function.h"
#include "platform/com/variant.h"

namespace launchweave::htmlui {

// Invocation kinds: an operation that takes arguments and returns a value is called with
// DISPATCH_METHOD | DISPATCH_PROPERTYGET; every other one with DISPATCH_METHOD.
inline constexpr uint16_t kMethodGet = platform::DISPATCH_METHOD | platform::DISPATCH_PROPERTYGET;
inline constexpr uint16_t kMethod = platform::DISPATCH_METHOD;

// The call's arguments in the order the script wrote them: Text(0) is the first parameter.
class ScriptArgs {
 public:
  // result_wanted: whether the caller gave a place for a result.
  explicit ScriptArgs(const platform::DispParams& params, bool result_wanted = true);
  const std::string& Text(size_t i) const { return at(i).bstr; }
  int32_t Int(size_t i) const { return at(i).i4; }
  bool Flag(size_t i) const { return at(i).boolean != platform::VARIANT_FALSE; }
  // The page's function passed as argument i (may be null).
  const std::shared_ptr<platform::ScriptFunction>& Function(size_t i) const {
    return at(i).dispatch;
  }
  platform::VarType Type(size_t i) const { return at(i).vt; }
  // The argument as it arrived, for operations that take any type (ArgumentCheck::kCountOnly).
  const platform::Variant& Value(size_t i) const { return at(i); }
  size_t size() const { return args_.size(); }
  // False when the caller will not read a result (the handler's *result is then dropped); the
  // few operations that skip work or log lines in that case ask here.
  bool result_wanted() const { return result_wanted_; }

 private:
  const platform::Variant& at(size_t i) const { return *args_[i]; }
  std::vector<const platform::Variant*> args_;
  bool result_wanted_;
};

// The handler fills *result (never null) and returns the operation's HRESULT.
using OperationHandler = std::function<platform::HRESULT(
    OperationContext& context, const ScriptArgs& args, platform::Variant* result)>;

enum class ArgumentCheck {
  kTypes,      // flags, count and types
  kCountOnly,  // flags and count; the handler looks at the types itself
  kNone,       // any flags, any arguments: the operation ignores them
};

struct OperationDecl {
  std::string name;
  uint16_t kind = kMethod;                      // kMethod or kMethodGet
  std::vector<platform::VarType> script_types;  // first script parameter first
  const char* entry_log = nullptr;              // DEBUG line before the checks, or null
  OperationHandler handler;
  ArgumentCheck check = ArgumentCheck::kTypes;
};

using OperationTable = std::vector<OperationDecl>;

// A handler that needs state of its table (hooks, options, paths) besides the context: the state
// is copied into the returned handler.
template <typename State>
OperationHandler WithState(State state, platform::HRESULT (*handler)(const State& state,
                                                                     OperationContext& context,
                                                                     const ScriptArgs& args,
                                                                     platform::Variant* result)) {
  return [state = std::move(state), handler](OperationContext& context, const ScriptArgs& args,
                                             platform::Variant* result) {
    return handler(state, context, args, result);
  };
}

// Appends a table to another (a folder's table made of its files' tables).
void Append(OperationTable& table, OperationTable more);

inline const char* SuccessText(bool ok) { return ok ? "success" : "fail"; }

}  // namespace launchweave::htmlui
