// The nine operations Quillmap's pages call besides the framework's: "getSourceID",
// "minimizedWindow", "trackingByAnalyticsSDK", "setTrackingProperty", "getFileVersionEx",
// "getSystemFolder", "getSystemFolderEx", "getOfficeVersion", "isRunning", registered in this
// order after the framework's operations (getFileVersionEx runs the registered getFileVersion).
//
// Thread safety: registration and handlers on the UI thread.
#pragma once

#include <string>

namespace launchweave::htmlui {
class ExternalMethods;
}

namespace launchweave::product {

class ProductContext;

void RegisterProductOperations(htmlui::ExternalMethods& methods, ProductContext& product);

// Whether a process of that program file name runs (isRunning's test, without the box).
bool IsProgramRunning(const std::string& name, const std::string& proc_root = "/proc");

}  // namespace launchweave::product
