// Variant: the tagged value that crosses the script bridge, with the VT codes of the design.
// Values are copied freely; a DISPATCH value shares the script-function handle.
//
// Thread safety: a Variant is a plain value; the ScriptFunction it may hold is safe from any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/hresult.h"

namespace launchweave::platform {

class ScriptFunction;

enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_BOOL = 11,
  VT_UI4 = 19,
};

// True for the codes above; the bridge refuses every other code.
bool IsKnownVarType(int code);

inline constexpr int16_t VARIANT_TRUE = -1;
inline constexpr int16_t VARIANT_FALSE = 0;

struct Variant {
  VarType vt = VT_EMPTY;
  int32_t i4 = 0;                            // VT_I4
  uint32_t ui4 = 0;                          // VT_UI4
  double r8 = 0;                             // VT_R8
  int16_t boolean = 0;                       // VT_BOOL: -1 true, 0 false
  std::string bstr;                          // VT_BSTR (UTF-8 on the native side)
  std::shared_ptr<ScriptFunction> dispatch;  // VT_DISPATCH, may be null

  static Variant Empty() { return {}; }
  static Variant Null();
  static Variant I4(int32_t value);
  static Variant UI4(uint32_t value);
  static Variant R8(double value);
  static Variant Bool(bool value);
  static Variant Bstr(std::string value);
  static Variant Dispatch(std::shared_ptr<ScriptFunction> function);

  // VariantClear: back to VT_EMPTY, dropping any text or function.
  void Clear() { *this = Variant(); }
  bool operator==(const Variant& other) const;
};

// DISPPARAMS: positional arguments in reverse order (args[0] is the script call's last
// argument) and the dispatch ids of named arguments (DISPID_PROPERTYPUT for a property put).
struct DispParams {
  std::vector<Variant> args;
  std::vector<int32_t> named_args;
};

inline constexpr int32_t DISPID_VALUE = 0;
inline constexpr int32_t DISPID_UNKNOWN = -1;
inline constexpr int32_t DISPID_PROPERTYPUT = -3;

// IDispatch invocation kinds (wFlags).
inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;

}  // namespace launchweave::platform
