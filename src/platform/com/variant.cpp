/*
 * Builds Variant values with one factory per VT code. Each factory starts from a default Variant
 * and sets only its tag and the matching field. Two Variants compare equal by tag and that one
 * field.
 */
#include "platform/com/variant.h"

#include <utility>

namespace launchweave::platform {

// Only these eight codes give true; any other int, including gaps between them such as 2, gives
// false.
bool IsKnownVarType(int code) {
  switch (code) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I4:
    case VT_R8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_BOOL:
    case VT_UI4:
      return true;
    default:
      return false;
  }
}

Variant Variant::Null() {
  Variant v;
  v.vt = VT_NULL;
  return v;
}

Variant Variant::I4(int32_t value) {
  Variant v;
  v.vt = VT_I4;
  v.i4 = value;
  return v;
}

Variant Variant::UI4(uint32_t value) {
  Variant v;
  v.vt = VT_UI4;
  v.ui4 = value;
  return v;
}

Variant Variant::R8(double value) {
  Variant v;
  v.vt = VT_R8;
  v.r8 = value;
  return v;
}

Variant Variant::Bool(bool value) {
  Variant v;
  v.vt = VT_BOOL;
  // Stored as VARIANT_TRUE (-1) or VARIANT_FALSE (0), never as 1.
  v.boolean = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

Variant Variant::Bstr(std::string value) {
  Variant v;
  v.vt = VT_BSTR;
  v.bstr = std::move(value);
  return v;
}

Variant Variant::Dispatch(std::shared_ptr<ScriptFunction> function) {
  Variant v;
  v.vt = VT_DISPATCH;
  v.dispatch = std::move(function);
  return v;
}

bool Variant::operator==(const Variant& other) const {
  if (vt != other.vt) return false;
  switch (vt) {
    case VT_I4:
      return i4 == other.i4;
    case VT_UI4:
      return ui4 == other.ui4;
    case VT_R8:
      return r8 == other.r8;
    case VT_BOOL:
      return boolean == other.boolean;
    case VT_BSTR:
      return bstr == other.bstr;
    case VT_DISPATCH:
      // Compares the shared_ptr pointers, so two values are equal only when they hold the same
      // handle or are both null.
      return dispatch == other.dispatch;
    default:
      // VT_EMPTY and VT_NULL carry no payload, so matching tags alone make them equal.
      return true;
  }
}

}  // namespace launchweave::platform
