// The error report: the collected log files zipped at level 9 into "log.zip" in a new private
// temporary folder and PUT to "/v1/reportError?token=<request token>&machineId=<reported id>".
// Analytics::SendErrorReport (defined with these helpers) runs on the main thread at shutdown.
#pragma once

#include <string>
#include <vector>

namespace launchweave::services {

// "/v1/reportError?token=...&machineId=..." (both values are letters, digits and "-").
std::string ErrorReportPath(const std::string& request_token, const std::string& machine_id);

// An entry name the archive accepts: not empty, not beginning with "/", no "\" or ":".
bool IsAcceptableEntryName(const std::string& name);

// Writes archive_path with one entry per file (named by the file's name without its folder),
// in order, deflated at level 9. Files that no longer exist are skipped; an unreadable file or
// an unacceptable name fails the whole archive. False also when no file was added.
bool ZipLogFiles(const std::vector<std::string>& files, const std::string& archive_path);

}  // namespace launchweave::services
