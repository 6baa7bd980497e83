// Temporary folders. /tmp is shared with other users, so every folder this program makes there
// is created exclusively with mode 0700 and checked to be ours; an existing folder or link of
// the same name is never reused. Names start with the tick count in hexadecimal and end with
// random hexadecimal digits, so that nobody can occupy the names we will try.
//
// Every unique folder holds an owner marker that its process keeps locked while it lives; a
// folder whose marker nobody holds was left by a run that was killed or crashed, and a later
// run removes it (CleanAbandonedTempFolders).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace launchweave::platform {

// $TMPDIR or /tmp, with a trailing "/"; nullopt when it is 259 characters or longer or missing.
std::optional<std::string> TempPath();

// A new private folder under TempPath() named by the tick count in lower-case hexadecimal
// followed by 16 random hexadecimal digits (drawn again while a name is taken), with a trailing
// "/". On failure *why (when given) says what went wrong, for stderr and the log.
std::optional<std::string> CreateUniqueTempFolder(std::string* why = nullptr);

// The same in base (a folder, with or without its trailing "/"), e.g. a folder where programs may
// run when the temporary folder allows none.
std::optional<std::string> CreateUniqueFolderIn(const std::string& base,
                                                std::string* why = nullptr);

// Whether folder looks like one that CreateUniqueFolderIn made for this account: a real folder
// (not a link) of this account, mode 0700, holding our owner marker.
bool IsPrivateUniqueFolder(const std::string& folder);

// The owner marker's name inside every unique folder.
inline constexpr char kTempFolderMarker[] = ".launchweave-owner";

// Removes every folder that CreateUniqueTempFolder made under TempPath() for this account and
// whose owning processes have all ended. Only folders that are provably ours are touched: a
// real folder (not a link) of this account, mode 0700, with our marker, unlocked. before_removal
// (when given) sees each folder first, e.g. to keep its log. Returns how many were removed.
int CleanAbandonedTempFolders(const std::function<void(const std::string& folder)>& before_removal);

// TempPath() + name + "/", created (mode 0700) when missing. Refuses a link or a folder owned by
// someone else.
std::optional<std::string> GetNamedTempFolder(const std::string& name);

// Removes files and subfolders, then the folder; true when the folder itself is gone.
// Never follows symbolic links: a link is removed, not its target. A unique folder's marker
// lock is released with it.
bool DeleteFolderTree(const std::string& folder);

// Milliseconds since boot, truncated to 32 bits like GetTickCount.
unsigned int TickCount();

}  // namespace launchweave::platform
