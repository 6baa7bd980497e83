// ExternalMethods: the table of operations that the page calls through window.external. Tables of
// declared operations (htmlui/operation.h) are registered before the run; Freeze() when the run
// starts makes the table read-only. Registration wraps each handler in the calling rules, so
// nothing reaches a handler except through them. The product layer may derive from it.
//
// Thread safety: registration and dispatch on the UI thread. The context it hands to handlers is
// shared with the worker threads (htmlui/operation_context.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "htmlui/operation.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "platform/text.h"

namespace launchweave::htmlui {

class PendingCall;
class WindowControl;

// What the dispatch calls: the call's flags, its arguments (reversed, as they arrive) and the
// result place (may be null). Only Register makes these.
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
  // context: never null.
  explicit ExternalMethods(std::shared_ptr<OperationContext> context);
  virtual ~ExternalMethods();
  ExternalMethods(const ExternalMethods&) = delete;
  ExternalMethods& operator=(const ExternalMethods&) = delete;

  // Registers every operation of the table. A name that is already registered is refused and
  // logged (the first registration stays), as is everything once the table is frozen. True when
  // every operation was added.
  bool Register(const OperationTable& table);
  bool Register(const OperationDecl& decl);
  void Freeze() { frozen_ = true; }
  bool frozen() const { return frozen_; }
  const MethodMap& methods() const { return methods_; }

  // Compares the argument count and each argument's type with the expected list (which runs
  // from the script call's last parameter to its first), logging the design's DEBUG lines.
  platform::HRESULT CheckParamTypes(const platform::DispParams& params,
                                    const platform::VarType* types, size_t count);

  // Set by the external object when the window is created, cleared (null) when it is destroyed;
  // handlers find it in their context.
  virtual void SetWindow(WindowControl* window);

  // The call a handler deferred during the last dispatch (OperationContext::Defer), for the
  // bridge; null when there is none.
  std::shared_ptr<PendingCall> TakeDeferred();

  OperationContext& context() const { return *context_; }
  const std::shared_ptr<OperationContext>& shared_context() const { return context_; }

 private:
  bool RegisterMethod(const std::string& name, MethodHandler handler, uint16_t invoke_kind);

  std::shared_ptr<OperationContext> context_;
  MethodMap methods_;
  bool frozen_ = false;
};

}  // namespace launchweave::htmlui
