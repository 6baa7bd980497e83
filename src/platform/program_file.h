// Running a program that this one carries in memory as this same process, and, in the started
// program, knowing the file it was started for. The installer ships as one file: a small program
// for the start-up roles, with the window program (GTK, WebKit) inside it, so that the roles that
// show no window never load those libraries.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace launchweave::platform {

// Replaces this process by `image` (an executable's bytes) with the same arguments (`argv`,
// null-terminated) and environment. The started program's ExecutablePath() is `file`. Returns
// only on failure, with errno set.
void ExecProgramImage(std::span<const unsigned char> image, const std::string& file, char** argv);

// In a program started by ExecProgramImage: takes the file it was started for from the
// environment (so that the programs it starts do not inherit it) and names the process after
// that file, as if it had been started from it. Call first in main, before any thread starts;
// does nothing in a program started from a file.
void AdoptProgramFile();

// The file taken by AdoptProgramFile, if any.
std::optional<std::string> AdoptedProgramFile();

}  // namespace launchweave::platform
