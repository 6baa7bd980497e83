// Writing what the publisher serves so that no reader ever sees half of it: every file is
// written under a temporary name in its own folder and renamed into place once complete.
// Plain functions; main thread of lw-publish.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace launchweave::publish {

// The temporary name beside path that its content is written to first.
std::string TemporaryName(const std::string& path);

// Creates the folder and its parents. False with a reason when that fails.
bool MakeFolders(const std::string& folder, std::string* error);

// Writes bytes to path through a temporary file, with the given permission bits.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                         std::string* error);

// The two halves of the above, for a file that is checked before it is put in place: writes
// bytes to the temporary name, then renames it over path (removing it when that fails).
bool WriteTemporary(const std::string& temporary, std::string_view bytes, mode_t mode,
                    std::string* error);
bool MoveIntoPlace(const std::string& temporary, const std::string& path, std::string* error);

// Copies from to path the same way.
bool CopyFileAtomically(const std::string& from, const std::string& path, std::string* error);

// Runs program with args (found in PATH when it has no "/"), stdin from /dev/null; fills out
// and err with what it printed. Returns its exit status, -1 when it could not be started.
int RunCapturing(const std::string& program, const std::vector<std::string>& args, std::string* out,
                 std::string* err);

}  // namespace launchweave::publish
