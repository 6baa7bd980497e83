// File moves and writes that never leave a half-written file under the final name: written to a
// temporary name in the same folder, then renamed. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include "msi/platform_names.h"

namespace launchweave::msi {

// Writes content to path through a temporary name, flushed to the disk before the rename, and
// the folder flushed after it: after true the file survives a crash of the machine.
bool WriteFileDurably(const std::filesystem::path& path, std::string_view content,
                      std::string* error);

// The same without the flushes: after true the file is complete or absent, whatever happens to
// the process. mode: the new file's permission bits.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content, int mode,
                         std::string* error);

// Copies a file in kernel-sized chunks (no whole-file buffer) to a temporary name beside target,
// then renames it into place.
bool CopyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                        std::string* error);

// Renames from to to (replacing to); across file systems copies to a temporary name beside to,
// renames that and removes from.
bool MoveFile(const std::filesystem::path& from, const std::filesystem::path& to,
              std::string* error);

}  // namespace launchweave::msi
