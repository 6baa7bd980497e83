// A problem the user cannot see on screen (a folder that cannot be used safely, a log kept
// elsewhere): an ERROR line in the installer log and "QuillmapInstall: <text>" on stderr.
// Any thread.
#pragma once

#include <string>

#include "support/logger.h"

namespace launchweave {

// logger may be null (no log): then stderr only.
void ReportProblem(Logger* logger, const std::string& text);

}  // namespace launchweave
