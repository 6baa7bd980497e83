// The steps of the end of a run that are plain rules: the final status, the property dump of an
// error run, the log copy that outlives the run, and the removal of extracted ZIP folders.
// Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "support/logger.h"
#include "support/property_store.h"

namespace launchweave {

// A status of 3 or less becomes B (0 counts as 3), plus 70 for "Modify", 80 for "Repair" and 90
// for "Remove" in uninstallOption; other statuses stay as they are.
int32_t FinalStatus(int32_t status, const std::string& uninstall_option);

// One line "Property <name>: <value>\n" per property, in the map's order.
void DumpProperties(Logger& logger, const PropertyMap& properties);

// Copies the log into the temporary folder "<product>_log", overwriting; the copy's path, or ""
// when there is no log or no folder.
// When that folder cannot be used safely (another account made it, a link, a mode others may
// write), the copy goes to a private folder instead, and the log and stderr say where.
std::string KeepLogCopy(Logger& logger, const std::string& product_id);

// Deletes the folder named by every property whose name contains "__ZIP_Unzip_Folder__".
void RemoveZipFolders(const PropertyMap& properties);

}  // namespace launchweave
