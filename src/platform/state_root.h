// Where this machine's "system-wide" state lives: the registry hive, common application data,
// program files and the desktop. Tests set LAUNCHWEAVE_ROOT to a fresh folder (a fake machine).
#pragma once

#include <filesystem>

namespace launchweave::platform {

// $LAUNCHWEAVE_ROOT when set; /var/lib/launchweave as root; else $XDG_STATE_HOME/launchweave
// (default ~/.local/state/launchweave). Read afresh on every call.
std::filesystem::path StateRoot();

std::filesystem::path HivePath();             // <root>/registry.db
std::filesystem::path CommonAppDataFolder();  // <root>/ProgramData, or /var/lib/launchweave/ProgramData
std::filesystem::path ProgramFilesFolder();   // <root>/Program Files, or /opt as root
std::filesystem::path DesktopFolder();        // <root>/Desktop, or the user's XDG desktop

}  // namespace launchweave::platform
