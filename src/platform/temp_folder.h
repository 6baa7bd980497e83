// Temporary folders. /tmp is shared with other users, so every folder this program makes there
// is created exclusively with mode 0700 and checked to be ours; an existing folder or link of
// the same name is never reused, even though names stay the tick count in hexadecimal.
#pragma once

#include <optional>
#include <string>

namespace launchweave::platform {

// $TMPDIR or /tmp, with a trailing "/"; nullopt when it is 259 characters or longer or missing.
std::optional<std::string> TempPath();

// A new private folder under TempPath() named by the tick count in lower-case hexadecimal
// (incremented while a name is taken), with a trailing "/".
std::optional<std::string> CreateUniqueTempFolder();

// TempPath() + name + "/", created (mode 0700) when missing. Refuses a link or a folder owned by
// someone else.
std::optional<std::string> GetNamedTempFolder(const std::string& name);

// Removes files and subfolders, then the folder; true when the folder itself is gone.
// Never follows symbolic links: a link is removed, not its target.
bool DeleteFolderTree(const std::string& folder);

// Milliseconds since boot, truncated to 32 bits like GetTickCount.
unsigned int TickCount();

}  // namespace launchweave::platform
