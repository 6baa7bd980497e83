#include "htmlui/external_methods.h"

#include <cstdarg>
#include <utility>

#include "app/framework.h"
#include "app/property_store.h"
#include "htmlui/pending_call.h"
#include "support/logger.h"

namespace launchweave::htmlui {

using platform::DispParams;
using platform::HRESULT;

ExternalMethods::ExternalMethods(Framework* framework, Logger* logger)
    : framework_(framework),
      logger_(logger != nullptr                                      ? logger
              : framework != nullptr && framework->logger != nullptr ? framework->logger.get()
                                                                     : nullptr) {
  // Workers read properties too, so the fallback store exists before any of them.
  if (framework_ == nullptr || framework_->context == nullptr) {
    own_properties_ = std::make_unique<PropertyStore>();
  }
}

ExternalMethods::~ExternalMethods() = default;

bool ExternalMethods::RegisterMethod(const std::string& name, MethodHandler handler,
                                     uint16_t invoke_kind) {
  if (frozen_) {
    Error("RegisterMethod %s refused: the table is frozen", name.c_str());
    return false;
  }
  methods_[name] = MethodEntry{std::move(handler), invoke_kind};
  return true;
}

HRESULT ExternalMethods::CheckParamTypes(const DispParams& params, const platform::VarType* types,
                                         size_t count) {
  if (params.args.size() != count) {
    Debug("CheckParamTypes -- DISP_E_BADPARAMCOUNT");
    return platform::DISP_E_BADPARAMCOUNT;
  }
  for (size_t i = 0; i < count; ++i) {
    if (params.args[i].vt != types[i]) {
      Debug("CheckParamTypes -- DISP_E_TYPEMISMATCH -- %zu %d %d", i,
            static_cast<int>(params.args[i].vt), static_cast<int>(types[i]));
      return platform::DISP_E_TYPEMISMATCH;
    }
  }
  return platform::S_OK;
}

HRESULT ExternalMethods::CheckInvocation(uint16_t flags, uint16_t expected_flags,
                                         const DispParams& params,
                                         std::initializer_list<platform::VarType> types) {
  if (flags != expected_flags) return platform::DISP_E_MEMBERNOTFOUND;
  if (!params.named_args.empty() || params.args.size() != types.size()) {
    return platform::DISP_E_BADPARAMCOUNT;
  }
  return CheckParamTypes(params, types);
}

std::shared_ptr<PendingCall> ExternalMethods::Defer() {
  deferred_ = std::make_shared<PendingCall>();
  return deferred_;
}

std::shared_ptr<PendingCall> ExternalMethods::TakeDeferred() {
  return std::exchange(deferred_, {});
}

PropertyStore& ExternalMethods::properties() {
  if (framework_ != nullptr && framework_->context != nullptr) {
    return framework_->context->properties();
  }
  return *own_properties_;
}

void ExternalMethods::Debug(const char* format, ...) {
  if (logger_ == nullptr) return;
  va_list args;
  va_start(args, format);
  logger_->WriteV(kLogDebug, format, args);
  va_end(args);
}

void ExternalMethods::Error(const char* format, ...) {
  if (logger_ == nullptr) return;
  va_list args;
  va_start(args, format);
  logger_->WriteV(kLogError, format, args);
  va_end(args);
}

}  // namespace launchweave::htmlui
