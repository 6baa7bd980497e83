// "--automation": lets WebKitWebDriver drive the installer's window through WebKit's automation
// on loopback. Only builds made for testing accept it (LW_ALLOW_AUTOMATION); the shipped installer
// refuses it before it copies or starts anything, since another local account's driver could
// otherwise take over a session that runs as root.
// Any thread; pure.
#pragma once

#include <optional>
#include <string>

#include "support/launch_options.h"

namespace launchweave {

// Whether an argument after the program's own path is exactly "--automation".
bool AsksForAutomation(const launch::Args& args);

// Why the run must not go on: the text to report when automation is asked for and this build
// does not allow it; nullopt otherwise.
std::optional<std::string> AutomationRefusal(const launch::Args& args, bool allowed);

}  // namespace launchweave
