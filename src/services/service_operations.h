// The page operations of the online services: "isInternetConnected", "isInEmbargoedCountry",
// "trackUserActivity" and "getMachineId". Handlers run on the UI thread.
#pragma once

#include "htmlui/external_methods.h"

namespace launchweave::services {

void RegisterServiceOperations(htmlui::ExternalMethods& methods);

}  // namespace launchweave::services
