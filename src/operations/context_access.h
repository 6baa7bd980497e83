// What the operations read from the framework: the context's identity and settings, or the
// defaults when the methods object has no framework (tests of single operations).
//
// Thread safety: UI thread, like the handlers.
#pragma once

#include <string>

namespace launchweave {
class InstallContext;
}
namespace launchweave::htmlui {
class ExternalMethods;
}

namespace launchweave::operations {

// The framework's context, or null.
InstallContext* ContextOf(htmlui::ExternalMethods& methods);
std::string ProductIdOf(htmlui::ExternalMethods& methods);
std::string ProductVersionOf(htmlui::ExternalMethods& methods);
std::string FrameworkKeyOf(htmlui::ExternalMethods& methods);

}  // namespace launchweave::operations
