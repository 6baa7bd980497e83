// What earlier runs left behind when they were killed or crashed: their private temporary
// folders (page bundle, extracted packages, the launcher's copy, the log's folder) stay in the
// temporary folder for good otherwise. Main thread, at start, once this run holds the
// single-instance lock.
#pragma once

#include <string>

#include "support/logger.h"

namespace launchweave {

// Removes every temporary folder of ours whose processes have all ended, first copying each
// earlier installer log in it into "<product>_log", as the end of that run would have. Logs
// each removal; returns how many folders were removed.
int CleanDebrisOfEarlierRuns(Logger& logger, const std::string& product_id);

}  // namespace launchweave
