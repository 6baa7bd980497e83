// The JSON protocol of the script bridge, without any transport: converting Variants to and
// from their JSON form and carrying out the page's requests on the external object.
//
// Requests (one JSON object each; "page" names the page instance that sent it):
//   {"op":"get","name":N}            -> {"kind":"op","id":I,"flags":F} | {"kind":"value","value":V}
//   {"op":"invoke","id":I,"flags":F,"args":[V...]}  (arguments already in reverse order)
//                                    -> {"value":V}
//   {"op":"put","name":N,"value":V}  -> {}
//   {"op":"delete","name":N}         -> {"deleted":bool}
//   {"op":"has","name":N}            -> {"has":bool}
// A failure answers {"hr":H,"message":text} where H is the HRESULT as a signed 32-bit number.
// Variants: {"vt":0} {"vt":1} {"vt":3,"v":int} {"vt":5,"v":number|"NaN"|"Infinity"|"-Infinity"}
// {"vt":8,"v":text} {"vt":9,"fn":id} {"vt":11,"v":-1|0} {"vt":19,"v":uint}.
//
// Thread safety: Handle on the UI thread; the conversions anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/com/hresult.h"
#include "platform/com/script_function.h"
#include "platform/com/variant.h"

namespace launchweave::htmlui {

class HtmlExternal;
class PendingCall;

// Script functions of the pages: the page keeps each function under a number; the native side
// holds a handle on (page, number).
class PageFunctions {
 public:
  virtual ~PageFunctions() = default;
  virtual std::shared_ptr<platform::ScriptFunction> FunctionFor(const std::string& page,
                                                                int64_t number) = 0;
  // The number of a handle made by FunctionFor for that page; nullopt for anything else.
  virtual std::optional<int64_t> NumberOf(const platform::ScriptFunction& function,
                                          const std::string& page) = 0;
};

// Strict conversion: unknown VT codes give DISP_E_BADVARTYPE, values of the wrong JSON type
// DISP_E_TYPEMISMATCH.
platform::HRESULT VariantFromJson(const nlohmann::json& value, const std::string& page,
                                  PageFunctions* functions, platform::Variant* out);
// A DISPATCH value that the page cannot resolve becomes {"vt":1} (null).
nlohmann::json VariantToJson(const platform::Variant& value, const std::string& page,
                             PageFunctions* functions);

nlohmann::json FailureJson(platform::HRESULT hr);

// The JSON text sent to the page. Native text that is not valid UTF-8 (a file name from disk,
// say) is sent with U+FFFD in place of the bad bytes instead of failing the whole answer.
std::string ToWireText(const nlohmann::json& value);

class BridgeProtocol {
 public:
  BridgeProtocol(HtmlExternal& external, PageFunctions* functions)
      : external_(external), functions_(functions) {}

  struct Reply {
    int status = 200;  // 400 for a request that is not understood
    nlohmann::json body;
    std::shared_ptr<PendingCall> pending;  // set when the operation waits on the user
  };

  // request: the parsed request object (its "op" is one of the above).
  Reply Handle(const nlohmann::json& request);
  // Parses and handles a request body; malformed JSON gives 400.
  Reply HandleText(std::string_view body);

 private:
  Reply Get(const std::string& page, const std::string& name);
  Reply Invoke(const std::string& page, const nlohmann::json& request);
  Reply Put(const std::string& page, const std::string& name, const nlohmann::json& value);

  HtmlExternal& external_;
  PageFunctions* functions_;
};

}  // namespace launchweave::htmlui
