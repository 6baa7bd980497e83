// The installer's command line: which role this process plays and what the user asked for.
// Every function reads the argument list (position 0 is the program) or the raw command line;
// the overloads without arguments read this process's own command line afresh.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launchweave::launch {

using Args = std::vector<std::string>;

enum ResumeMode { kResumeNone = 0, kResumeDownloading = 1, kResumeInstalling = 2 };

// The text after "key=" of the first argument at position 1 or later that begins with it
// (exact case); "" when absent.
std::string GetArgValue(const Args& args, std::string_view key);
// "shortcut=": the first argument at any position that begins with it (exact case).
std::optional<std::string> Shortcut(const Args& args);
// An argument at position 1 or later equal to "run=1" (any case).
bool IsInstallerInstance(const Args& args);
// An argument at position 1 or later equal to "update=0" (any case).
bool IsUpdateRun(const Args& args);
ResumeMode GetResumeMode(const Args& args);
// "uninstall", "modify", or nullopt: the first argument at position 1 or later, other than a
// "shortcut=" path, that contains "/uninstall" (else "/modify"), any case.
std::optional<std::string> MaintenanceMode(const Args& args);
bool IsSilentLaunch(const Args& args);
// passthrough="..." then, when not empty, a blank and passthro="..." (searched in raw text).
std::string PassthroughText(std::string_view raw_command_line);
// The "shortcut=" value before its last "/"; otherwise the folder of the executable.
std::string CurrentFolder(const Args& args, const std::string& executable_path);

// The same, for this process.
Args ProcessArgs();
std::string GetArgValue(std::string_view key);
ResumeMode GetResumeMode();
std::optional<std::string> MaintenanceMode();
bool IsSilentLaunch();
bool IsUpdateRun();
std::optional<std::string> Shortcut();
std::string PassthroughText();
std::string CurrentFolder();

}  // namespace launchweave::launch
