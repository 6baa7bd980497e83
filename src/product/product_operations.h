// The nine operations Quillmap's pages call besides the framework's: "getSourceID",
// "minimizedWindow", "trackingByAnalyticsSDK", "setTrackingProperty", "getFileVersionEx",
// "getSystemFolder", "getSystemFolderEx", "getOfficeVersion", "isRunning", registered after the
// framework's operations (getFileVersionEx is the files' getFileVersion with the file-system
// redirection off around it).
//
// Thread safety: build the table anywhere; its handlers run on the UI thread.
#pragma once

#include <string>

#include "htmlui/operation.h"

namespace launchweave::product {

class ProductContext;

// product: outlives the table's use (MyExternalMethods owns both).
htmlui::OperationTable ProductOperations(ProductContext& product);

// Whether a process of that program file name runs (isRunning's test, without the box).
bool IsProgramRunning(const std::string& name, const std::string& proc_root = "/proc");

}  // namespace launchweave::product
