/*
 * Carries out the page's JSON requests on the external object and converts Variants between their
 * native and JSON forms. HandleText parses a body for Handle, which checks op and page and
 * dispatches to Invoke, Get or Put, or answers delete and has itself. Conversions pass the page
 * name so script-function handles stay tied to the page that made them. Malformed requests get
 * status 400, while failures of the external object come back as 200 with an hr body.
 */
#include "htmlui/bridge_protocol.h"

#include <cmath>
#include <limits>
#include <utility>

#include "htmlui/html_external.h"
#include "htmlui/pending_call.h"

namespace launchweave::htmlui {

using nlohmann::json;
using platform::HRESULT;
using platform::Variant;

namespace {

// Status 400 with the failure body and no pending call, for requests or arguments that cannot be
// understood.
BridgeProtocol::Reply BadRequest(HRESULT hr) { return {400, FailureJson(hr), nullptr}; }

bool ReadName(const json& request, std::string* name) {
  const auto it = request.find("name");
  if (it == request.end() || !it->is_string()) return false;
  *name = it->get<std::string>();
  return true;
}

}  // namespace

std::string ToWireText(const json& value) {
  // Indent -1 gives compact text; the replace handler swaps bad UTF-8 for U+FFFD instead of
  // throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json FailureJson(HRESULT hr) { return {{"hr", hr}, {"message", platform::HresultName(hr)}}; }

HRESULT VariantFromJson(const json& value, const std::string& page, PageFunctions* functions,
                        Variant* out) {
  if (!value.is_object()) return platform::DISP_E_TYPEMISMATCH;
  const auto vt_it = value.find("vt");
  if (vt_it == value.end() || !vt_it->is_number_integer()) return platform::DISP_E_BADVARTYPE;
  const int64_t vt = vt_it->get<int64_t>();
  // The range check keeps the casts to int and VarType within 0..0xFFFF; a known code with no case
  // below falls through to DISP_E_BADVARTYPE at the end.
  if (vt < 0 || vt > 0xFFFF || !platform::IsKnownVarType(static_cast<int>(vt))) {
    return platform::DISP_E_BADVARTYPE;
  }
  const auto v = value.find("v");
  switch (static_cast<platform::VarType>(vt)) {
    case platform::VT_EMPTY:
      *out = Variant::Empty();
      return platform::S_OK;
    case platform::VT_NULL:
      *out = Variant::Null();
      return platform::S_OK;
    case platform::VT_I4: {
      if (v == value.end() || !v->is_number_integer()) return platform::DISP_E_TYPEMISMATCH;
      const int64_t n = v->get<int64_t>();
      // Integers are read as 64-bit, so a value just outside int32, such as 2147483648, is refused
      // rather than wrapped.
      if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
        return platform::DISP_E_TYPEMISMATCH;
      }
      *out = Variant::I4(static_cast<int32_t>(n));
      return platform::S_OK;
    }
    case platform::VT_UI4: {
      if (v == value.end() || !v->is_number_integer()) return platform::DISP_E_TYPEMISMATCH;
      const int64_t n = v->get<int64_t>();
      if (n < 0 || n > std::numeric_limits<uint32_t>::max()) return platform::DISP_E_TYPEMISMATCH;
      *out = Variant::UI4(static_cast<uint32_t>(n));
      return platform::S_OK;
    }
    case platform::VT_R8: {
      if (v == value.end()) return platform::DISP_E_TYPEMISMATCH;
      if (v->is_number()) {
        *out = Variant::R8(v->get<double>());
        return platform::S_OK;
      }
      // JSON has no NaN or infinity numbers, so these three exact spellings stand for them; any
      // other text, such as "1e3", is a mismatch.
      if (v->is_string()) {
        const std::string& special = v->get_ref<const std::string&>();
        const double inf = std::numeric_limits<double>::infinity();
        if (special == "NaN")
          *out = Variant::R8(std::numeric_limits<double>::quiet_NaN());
        else if (special == "Infinity")
          *out = Variant::R8(inf);
        else if (special == "-Infinity")
          *out = Variant::R8(-inf);
        else
          return platform::DISP_E_TYPEMISMATCH;
        return platform::S_OK;
      }
      return platform::DISP_E_TYPEMISMATCH;
    }
    case platform::VT_BSTR:
      if (v == value.end() || !v->is_string()) return platform::DISP_E_TYPEMISMATCH;
      *out = Variant::Bstr(v->get<std::string>());
      return platform::S_OK;
    case platform::VT_BOOL: {
      if (v == value.end() || !v->is_number_integer()) return platform::DISP_E_TYPEMISMATCH;
      const int64_t n = v->get<int64_t>();
      // Only the two VARIANT_BOOL values are accepted, so 1 is refused; both map to a plain bool.
      if (n != platform::VARIANT_TRUE && n != platform::VARIANT_FALSE) {
        return platform::DISP_E_TYPEMISMATCH;
      }
      *out = Variant::Bool(n != 0);
      return platform::S_OK;
    }
    case platform::VT_DISPATCH: {
      const auto fn = value.find("fn");
      // Function numbers start at 1: 0, a negative or a missing fn is a mismatch, as is having no
      // PageFunctions to resolve it.
      if (fn == value.end() || !fn->is_number_integer() || fn->get<int64_t>() <= 0) {
        return platform::DISP_E_TYPEMISMATCH;
      }
      if (functions == nullptr) return platform::DISP_E_TYPEMISMATCH;
      *out = Variant::Dispatch(functions->FunctionFor(page, fn->get<int64_t>()));
      return platform::S_OK;
    }
  }
  return platform::DISP_E_BADVARTYPE;
}

json VariantToJson(const Variant& value, const std::string& page, PageFunctions* functions) {
  switch (value.vt) {
    case platform::VT_EMPTY:
      return {{"vt", 0}};
    case platform::VT_NULL:
      return {{"vt", 1}};
    case platform::VT_I4:
      return {{"vt", 3}, {"v", value.i4}};
    case platform::VT_UI4:
      return {{"vt", 19}, {"v", value.ui4}};
    case platform::VT_R8:
      // NaN and infinities go out as the strings VariantFromJson accepts, keeping the round trip
      // exact.
      if (std::isnan(value.r8)) return {{"vt", 5}, {"v", "NaN"}};
      if (std::isinf(value.r8)) return {{"vt", 5}, {"v", value.r8 > 0 ? "Infinity" : "-Infinity"}};
      return {{"vt", 5}, {"v", value.r8}};
    case platform::VT_BSTR:
      return {{"vt", 8}, {"v", value.bstr}};
    case platform::VT_BOOL:
      return {{"vt", 11}, {"v", value.boolean != 0 ? -1 : 0}};
    case platform::VT_DISPATCH:
      // A null handle, or one the functions do not number for this page, is sent as null.
      if (value.dispatch != nullptr && functions != nullptr) {
        if (auto number = functions->NumberOf(*value.dispatch, page)) {
          return {{"vt", 9}, {"fn", *number}};
        }
      }
      return {{"vt", 1}};
  }
  return {{"vt", 0}};
}

BridgeProtocol::Reply BridgeProtocol::HandleText(std::string_view body) {
  json request = json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Parsing without exceptions yields a discarded value on bad JSON; that, and any top level that
  // is not an object, gives 400 with E_INVALIDARG.
  if (request.is_discarded() || !request.is_object()) return BadRequest(platform::E_INVALIDARG);
  return Handle(request);
}

BridgeProtocol::Reply BridgeProtocol::Handle(const json& request) {
  const auto op_it = request.find("op");
  if (op_it == request.end() || !op_it->is_string()) return BadRequest(platform::E_INVALIDARG);
  std::string page;
  // page is optional and stays empty when absent, but a page that is not a string is refused.
  if (const auto it = request.find("page"); it != request.end()) {
    if (!it->is_string()) return BadRequest(platform::E_INVALIDARG);
    page = it->get<std::string>();
  }
  const std::string& op = op_it->get_ref<const std::string&>();
  // invoke is handled before the name check because it addresses members by id, not by name.
  if (op == "invoke") return Invoke(page, request);

  std::string name;
  if (!ReadName(request, &name)) return BadRequest(platform::E_INVALIDARG);
  if (op == "get") return Get(page, name);
  if (op == "put") {
    const auto value = request.find("value");
    if (value == request.end()) return BadRequest(platform::E_INVALIDARG);
    return Put(page, name, *value);
  }
  if (op == "delete") {
    const HRESULT hr = external_.DeleteMemberByName(name, 0);
    // delete and has answer a bool whatever the HRESULT, so a failed lookup reads as false rather
    // than as an error.
    return {200, {{"deleted", hr == platform::S_OK}}, nullptr};
  }
  if (op == "has") {
    int32_t id = 0;
    return {200, {{"has", external_.GetDispID(name, 0, &id) == platform::S_OK}}, nullptr};
  }
  return BadRequest(platform::E_INVALIDARG);
}

BridgeProtocol::Reply BridgeProtocol::Get(const std::string& page, const std::string& name) {
  int32_t id = 0;
  HRESULT hr = external_.GetDispID(name, 0, &id);
  if (platform::Failed(hr)) return {200, FailureJson(hr), nullptr};
  // A positive id is reported with its flags from InvokeKind at index id - 1 instead of being
  // called; other ids are read as a property value.
  if (id > 0) {
    return {
        200,
        {{"kind", "op"}, {"id", id}, {"flags", external_.InvokeKind(static_cast<size_t>(id - 1))}},
        nullptr};
  }
  Variant value;
  hr = external_.InvokeEx(id, platform::DISPATCH_PROPERTYGET, {}, &value);
  if (platform::Failed(hr)) return {200, FailureJson(hr), nullptr};
  return {200, {{"kind", "value"}, {"value", VariantToJson(value, page, functions_)}}, nullptr};
}

BridgeProtocol::Reply BridgeProtocol::Invoke(const std::string& page, const json& request) {
  const auto id = request.find("id");
  const auto flags = request.find("flags");
  const auto args = request.find("args");
  if (id == request.end() || !id->is_number_integer() || flags == request.end() ||
      !flags->is_number_unsigned() || args == request.end() || !args->is_array()) {
    return BadRequest(platform::E_INVALIDARG);
  }
  const int64_t id_value = id->get<int64_t>();
  const uint64_t flags_value = flags->get<uint64_t>();
  // Both signed and unsigned forms of a 32-bit id pass; the double cast maps them alike, so
  // 4294967295 becomes -1. flags must be unsigned and fit in 16 bits.
  if (id_value < std::numeric_limits<int32_t>::min() ||
      id_value > std::numeric_limits<uint32_t>::max() || flags_value > 0xFFFF) {
    return BadRequest(platform::E_INVALIDARG);
  }
  platform::DispParams params;
  params.args.reserve(args->size());
  for (const json& arg : *args) {
    Variant converted;
    const HRESULT hr = VariantFromJson(arg, page, functions_, &converted);
    // The first argument that fails to convert ends the request with 400 and that argument's
    // HRESULT; nothing is invoked.
    if (platform::Failed(hr)) return BadRequest(hr);
    params.args.push_back(std::move(converted));
  }
  Variant result;
  const HRESULT hr = external_.InvokeEx(static_cast<int32_t>(static_cast<uint32_t>(id_value)),
                                        static_cast<uint16_t>(flags_value), params, &result);
  ExternalMethods* methods = external_.methods_object();
  // TakeDeferred is called after every invoke, whatever hr is; its result is passed on only with
  // E_PENDING.
  std::shared_ptr<PendingCall> pending = methods != nullptr ? methods->TakeDeferred() : nullptr;
  if (hr == platform::E_PENDING) {
    // E_PENDING with no deferred call is answered as an E_UNEXPECTED failure; with one, the body
    // is empty and the Reply carries the pending call.
    if (pending == nullptr) return {200, FailureJson(platform::E_UNEXPECTED), nullptr};
    return {200, json::object(), std::move(pending)};
  }
  if (platform::Failed(hr)) return {200, FailureJson(hr), nullptr};
  return {200, {{"value", VariantToJson(result, page, functions_)}}, nullptr};
}

BridgeProtocol::Reply BridgeProtocol::Put(const std::string& page, const std::string& name,
                                          const json& value) {
  platform::DispParams params;
  params.args.resize(1);
  // The value is converted before the name is looked up, so a bad value leaves the external object
  // untouched.
  HRESULT hr = VariantFromJson(value, page, functions_, &params.args[0]);
  if (platform::Failed(hr)) return BadRequest(hr);
  params.named_args = {platform::DISPID_PROPERTYPUT};
  int32_t id = 0;
  // fdexNameEnsure asks for an id even for a name not yet present, so put can add a new member.
  hr = external_.GetDispID(name, fdexNameEnsure, &id);
  if (platform::Succeeded(hr)) {
    hr = external_.InvokeEx(id, platform::DISPATCH_PROPERTYPUT, params, nullptr);
  }
  if (platform::Failed(hr)) return {200, FailureJson(hr), nullptr};
  return {200, json::object(), nullptr};
}

}  // namespace launchweave::htmlui
