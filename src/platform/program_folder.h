// Private folders where programs may run: the launcher's copy of the installer and the window
// program live in one. The temporary folder comes first; hardened systems mount it noexec, so the
// user's runtime folder, the state root and the installer's own folder follow.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace launchweave::platform {

struct ProgramFolderBase {
  std::string path;  // with a trailing "/"
  // A folder of one account (the runtime folder, the state root's): it must be ours, mode 0700
  // and no link. Shared ones (/tmp, the installer's folder) are trusted only for the exclusive
  // creation of a private folder inside.
  bool personal = false;
  // Made (mode 0700, with its missing parents) when missing: the state root's folder is ours to
  // make; a runtime folder is the system's.
  bool make_if_missing = false;
};

// The places to try, in order: $TMPDIR (or /tmp), $XDG_RUNTIME_DIR, <state root>/Temp (made when
// missing), then installer_folder (when not empty).
std::vector<ProgramFolderBase> ProgramFolderBases(const std::string& installer_folder);

// A new private folder (see CreateUniqueFolderIn) under base, when base passes its checks and
// its file system lets programs run; nullopt with *why otherwise.
std::optional<std::string> CreateProgramFolder(const ProgramFolderBase& base, std::string* why);

}  // namespace launchweave::platform
