// The common shape of a short script operation: an optional DEBUG line on entry (written before
// the argument checks, so it appears also for calls that then fail), the invocation kind, the
// argument count and types, then the body with the arguments in script order. The body's result
// is stored only when the caller asked for one. No exception leaves a handler: a stray one is
// logged at ERROR level and answered with E_FAIL.
//
// Thread safety: registration and handlers on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "htmlui/external_methods.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace launchweave::operations {

// DISPATCH_METHOD | DISPATCH_PROPERTYGET: operations with arguments and a result.
inline constexpr uint16_t kMethodGet = platform::DISPATCH_METHOD | platform::DISPATCH_PROPERTYGET;
inline constexpr uint16_t kMethod = platform::DISPATCH_METHOD;

// Arguments in the order the script wrote them (args[0] is the first script parameter).
class ScriptArgs {
 public:
  explicit ScriptArgs(const platform::DispParams& params);
  const std::string& Text(size_t i) const { return at(i).bstr; }
  int32_t Int(size_t i) const { return at(i).i4; }
  bool Flag(size_t i) const { return at(i).boolean != platform::VARIANT_FALSE; }
  platform::VarType Type(size_t i) const { return at(i).vt; }
  size_t size() const { return args_.size(); }

 private:
  const platform::Variant& at(size_t i) const { return *args_[i]; }
  std::vector<const platform::Variant*> args_;
};

// The body fills *result (never null here) and returns the operation's HRESULT.
using OperationBody =
    std::function<platform::HRESULT(const ScriptArgs& args, platform::Variant* result)>;

struct OperationDecl {
  const char* name;
  uint16_t kind;                                // kMethod or kMethodGet
  std::vector<platform::VarType> script_types;  // in script order (first parameter first)
  const char* entry_log = nullptr;              // DEBUG line before the checks, or null
  bool check_types = true;                      // false: only the count is checked
};

// Registers a handler that applies the calling rules and then runs body.
void AddOperation(htmlui::ExternalMethods& methods, const OperationDecl& decl, OperationBody body);

inline const char* SuccessText(bool ok) { return ok ? "success" : "fail"; }

}  // namespace launchweave::operations
