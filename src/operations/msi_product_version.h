// The ProductVersion property of a Windows Installer package, read with libmsi. Kept small and
// separate so that it can give way to the platform's package reader.
//
// Thread safety: any thread (each call opens its own database handle).
#pragma once

#include <optional>
#include <string>

namespace launchweave::operations {

// The property as written in the package; nullopt when the file is not a package, has no such
// property, or its value is longer than 255 characters.
std::optional<std::string> ReadMsiProductVersion(const std::string& path);

}  // namespace launchweave::operations
