// Files and folders of one account only. A state root belongs to one account (root's system
// root or a user's own), so what we create in it is 0600 / 0700 whatever the umask says.
#pragma once

#include <filesystem>

namespace launchweave::platform {

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// Creates the folder and any missing parents, each one we create with mode 0700 (folders that
// already exist keep their mode). True when the folder exists afterwards.
bool CreatePrivateFolders(const std::filesystem::path& folder);

// Creates an empty file with mode 0600 when nothing is at the path. True when it was created.
bool CreatePrivateFile(const std::filesystem::path& file);

// Takes the group and other bits from a regular file of ours (never through a link). Safe on a
// file that is open and locked in this process.
void RestrictToOwner(const std::filesystem::path& file);

}  // namespace launchweave::platform
