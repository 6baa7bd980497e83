// The page operations of the online services: "isInternetConnected", "isInEmbargoedCountry",
// "trackUserActivity" and "getMachineId". Handlers run on the UI thread.
#pragma once

#include "htmlui/operation.h"

namespace launchweave::services {

htmlui::OperationTable ServiceOperations();

}  // namespace launchweave::services
