// The installer ships as one file: a small program for the start-up roles, with the window
// program (GTK, WebKit) inside it, so that the roles that show no window never load those
// libraries. The installer instance writes the window program to a file in a private folder and
// runs it from there (debuggers, crash handlers and confinement profiles see a real file), naming
// on its command line the installer file it stands for.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace launchweave::platform {

// The first argument of the window program: the installer file it stands for.
inline constexpr char kInstallerFileOption[] = "--installer-file=";

// Writes bytes to path as a new file executable by its owner only (0700): never over an existing
// entry, never through a link. On failure errno says why and nothing is left behind.
bool WriteProgramFile(const std::string& path, std::span<const unsigned char> bytes);

// The window program's argument list: program, the installer-file option, then argv[1..].
std::vector<std::string> WindowProgramArguments(const std::string& program,
                                                const std::string& installer_file, int argc,
                                                const char* const* argv);

// In the started program, first in main and before any thread starts: when argv[1] names the
// installer file (kInstallerFileOption with an absolute path to a regular file, not a link),
// removes it from argv and returns the new argc; from then on ExecutablePath() is that file and
// the process carries its name. Otherwise changes nothing and returns argc.
int AdoptInstallerFile(int argc, char** argv);

// The file taken by AdoptInstallerFile, if any.
std::optional<std::string> AdoptedInstallerFile();

}  // namespace launchweave::platform
