// Where installers write their logs: the folder TEMP/<product>_log/ (created when missing) with
// "log_YYYYMMDDhhmmss.txt" named by the UTC time, and "log.txt.xml" beside it. Both are offered to
// the error report after an install. Any thread.
#pragma once

#include <string>

namespace launchweave::workflow {

class WorkflowHost;

// Empty when the folder cannot be made.
std::string PackageLogPath(WorkflowHost& host);
std::string PackageXmlLogPath(WorkflowHost& host);

// "log_%4d%02d%02d%02d%02d%02d.txt" for a UTC time.
std::string PackageLogName(int year, int month, int day, int hour, int minute, int second);

}  // namespace launchweave::workflow
