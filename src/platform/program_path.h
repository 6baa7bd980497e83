// Finding a program the way process creation from a command line does: a name with a "/" is
// taken as it is; a bare name is searched in the folders of PATH ("/usr/bin:/bin" when PATH is
// unset or empty), in order. Only a regular file that this process may execute counts, and an
// empty PATH entry is skipped rather than read as the current folder: a root process must never
// run what someone left in whatever folder it happens to be in.
//
// Thread safety: any thread (reads the environment).
#pragma once

#include <optional>
#include <string>

namespace launchweave::platform {

// The path to run, or nullopt when a bare name is found nowhere (or name is empty).
std::optional<std::string> FindProgramOnPath(const std::string& name);

}  // namespace launchweave::platform
