// The folders behind the standard folder properties (ProgramFilesFolder, ProgramMenuFolder,
// LocalAppDataFolder, ...) on this machine. On a fake machine (LAUNCHWEAVE_ROOT) every folder is
// under the state root, the user's own ones under <root>/home; otherwise the user's folders are
// the XDG ones, so that a menu entry shows up in the user's desktop. Pure but for Current().
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include "msi/platform_names.h"

namespace launchweave::msi {

// What the folders are made from; Current() reads the process environment.
struct FolderBase {
  std::filesystem::path state_root;
  bool fake_machine = false;  // LAUNCHWEAVE_ROOT is set
  bool system = false;        // running as root without a fake machine
  std::filesystem::path home;
  std::filesystem::path xdg_data_home;    // empty: home/.local/share
  std::filesystem::path xdg_config_home;  // empty: home/.config
  std::filesystem::path program_files;
  std::filesystem::path common_app_data;
  std::filesystem::path desktop;
  std::filesystem::path temp;

  static FolderBase Current();
};

using FolderMap = std::map<std::string, std::filesystem::path>;

// The standard folder for each property name the engine knows, for a per-machine or a per-user
// install (the Start Menu and Startup folders differ).
FolderMap StandardFolders(const FolderBase& base, bool per_machine);

}  // namespace launchweave::msi
