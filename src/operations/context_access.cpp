/*
 * Each accessor asks the methods object for its framework's install context. It falls back to the
 * built-in product name and version, or the registry key built from them, when there is no
 * framework or the framework holds no context.
 */
#include "operations/context_access.h"

#include "app/framework.h"
#include "app/install_context.h"
#include "htmlui/external_methods.h"
#include "support/registry.h"

namespace launchweave::operations {

// Null either when there is no framework or when its context pointer is empty.
InstallContext* ContextOf(htmlui::ExternalMethods& methods) {
  Framework* framework = methods.framework();
  return framework != nullptr ? framework->context.get() : nullptr;
}

std::string ProductIdOf(htmlui::ExternalMethods& methods) {
  InstallContext* context = ContextOf(methods);
  return context != nullptr ? context->GetProductId() : kProductName;
}

std::string ProductVersionOf(htmlui::ExternalMethods& methods) {
  InstallContext* context = ContextOf(methods);
  return context != nullptr ? context->GetProductionVersion() : kProductVersion;
}

std::string FrameworkKeyOf(htmlui::ExternalMethods& methods) {
  InstallContext* context = ContextOf(methods);
  return context != nullptr ? context->framework_key()
                            : registry::FrameworkKey(kProductName, kProductVersion);
}

}  // namespace launchweave::operations
