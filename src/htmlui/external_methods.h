// ExternalMethods: the table of operations that the page calls through window.external, with
// the registration interface and the argument checks that every handler performs. The product
// layer derives from it. Registration happens before the run step; Freeze() at the run step makes
// the table read-only.
//
// Thread safety: registration and handlers on the UI thread. Logging and framework() from any
// thread (worker threads keep a pointer to this object for both).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "platform/text.h"

namespace launchweave {
struct Framework;
class Logger;
class PropertyStore;
}  // namespace launchweave

namespace launchweave::htmlui {

class PendingCall;
class WindowControl;

// A handler: the call's flags, its arguments (reversed) and the result place (may be null).
using MethodHandler = std::function<platform::HRESULT(
    uint16_t flags, const platform::DispParams& params, platform::Variant* result)>;

struct MethodEntry {
  MethodHandler handler;
  // The invocation kind the page's engine uses for this operation: DISPATCH_METHOD, or
  // DISPATCH_METHOD | DISPATCH_PROPERTYGET for operations with arguments and a result.
  uint16_t invoke_kind = platform::DISPATCH_METHOD;
};

// Ordered by the names' UTF-16 code units, which is the order of the dispatch ids.
using MethodMap = std::map<std::string, MethodEntry, platform::Utf16Order>;

class ExternalMethods {
 public:
  // The logger defaults to the framework's; either may be null (then nothing is logged).
  explicit ExternalMethods(Framework* framework, Logger* logger = nullptr);
  virtual ~ExternalMethods();
  ExternalMethods(const ExternalMethods&) = delete;
  ExternalMethods& operator=(const ExternalMethods&) = delete;

  // Set by the external object when the window is created, cleared (null) when it is destroyed.
  virtual void SetWindow(WindowControl* window) { window_ = window; }
  WindowControl* window() const { return window_; }

  // methods[name] = handler; a second registration replaces the first. False once frozen.
  bool RegisterMethod(const std::string& name, MethodHandler handler,
                      uint16_t invoke_kind = platform::DISPATCH_METHOD);
  void Freeze() { frozen_ = true; }
  bool frozen() const { return frozen_; }
  const MethodMap& methods() const { return methods_; }

  // Compares the argument count and each argument's type with the expected list (which runs
  // from the script call's last parameter to its first), logging the design's DEBUG lines.
  platform::HRESULT CheckParamTypes(const platform::DispParams& params,
                                    const platform::VarType* types, size_t count);
  platform::HRESULT CheckParamTypes(const platform::DispParams& params,
                                    std::initializer_list<platform::VarType> types) {
    return CheckParamTypes(params, types.begin(), types.size());
  }
  // The handler conventions in order: flags exactly expected_flags (else
  // DISP_E_MEMBERNOTFOUND), no named arguments and the declared count (else
  // DISP_E_BADPARAMCOUNT), then CheckParamTypes.
  platform::HRESULT CheckInvocation(uint16_t flags, uint16_t expected_flags,
                                    const platform::DispParams& params,
                                    std::initializer_list<platform::VarType> types);

  // For a handler that waits on the user: call Defer(), arrange to complete the returned call
  // later, and return E_PENDING. Only the bridge's invocation path supports it; TakeDeferred()
  // hands the call to the bridge after the handler returned.
  std::shared_ptr<PendingCall> Defer();
  std::shared_ptr<PendingCall> TakeDeferred();

  Framework* framework() const { return framework_; }
  Logger* logger() const { return logger_; }
  // The property map of the framework's context, or a private one when there is no context.
  PropertyStore& properties();

  void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  Framework* framework_;
  Logger* logger_;
  WindowControl* window_ = nullptr;
  MethodMap methods_;
  bool frozen_ = false;
  std::shared_ptr<PendingCall> deferred_;
  std::unique_ptr<PropertyStore> own_properties_;
};

}  // namespace launchweave::htmlui
