// Opening folders and files that a process running as root may write into or run from. Every
// part of the path is opened one at a time (openat with O_NOFOLLOW), so a link at any folder of
// the path is refused, not only one at its last part; and every folder on the way must be one
// that no other account can change:
//   - owned by this account or by root, and
//   - not writable by group or others, except a sticky folder such as /tmp on the way (others
//     may add entries there but cannot rename or remove ours); the folder that holds the file
//     itself must never be writable by others, sticky or not.
// A relative path is taken from the current folder. A ".." part is refused.
//
// Blocking (file system calls only); any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace launchweave::platform {

// What the folder is for: to hold files (never writable by others), or only to hold folders of
// ours that are then checked themselves (a sticky folder such as /tmp will do).
enum class FolderUse { kHoldsFiles, kHoldsOurFolders };

// The folder, opened with O_PATH (usable as the folder of openat, mkdirat, fstat). An invalid
// descriptor when it is missing or cannot be trusted; *why (when given) says which part and why.
[[nodiscard]] UniqueFd OpenTrustedFolder(const std::string& folder, std::string* why = nullptr,
                                         FolderUse use = FolderUse::kHoldsFiles);

// As OpenTrustedFolder, creating the missing folders (mode 0755 less the umask: nobody else
// can write them).
[[nodiscard]] UniqueFd CreateTrustedFolder(const std::string& folder, std::string* why = nullptr);

// Opens the file in a trusted folder with flags | O_NOFOLLOW | O_CLOEXEC (mode for O_CREAT). The
// file must be a regular file; when it already existed it must be owned by this account or by
// root and not writable by group or others. Invalid descriptor otherwise, with *why; errno is
// the open's error, or EPERM for a folder or file that cannot be trusted.
[[nodiscard]] UniqueFd OpenTrustedFile(const std::string& path, int flags, mode_t mode = 0,
                                       std::string* why = nullptr);

// The folder part of a path ("." for a bare name) and the last part.
std::string ParentFolder(const std::string& path);
std::string LastPart(const std::string& path);

}  // namespace launchweave::platform
