// Reading a whole file into memory, for the small files the installer keeps (logs to attach,
// the stored machine identifier).
#pragma once

#include <string>

namespace launchweave::platform {

// The whole file; false for anything that cannot be read to its end (a folder, say).
bool ReadWholeFile(const std::string& path, std::string* data);

}  // namespace launchweave::platform
