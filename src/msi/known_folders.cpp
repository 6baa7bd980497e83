/*
 * Works out where each standard installer folder property points on this machine.
 * FolderBase::Current reads the process environment and effective user once; StandardFolders then
 * builds the property-to-path map from that snapshot alone and reads no environment itself. Tests
 * can therefore pass a hand-built FolderBase. The per_machine flag only changes the menu and
 * startup entries.
 */
#include "msi/known_folders.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/state_root.h"

namespace launchweave::msi {
namespace {

namespace fs = std::filesystem;

// Unset and set-but-empty variables both give an empty path, so callers only test empty() to fall
// back: HOME="" on a real machine ends as "/root".
fs::path Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? fs::path(value) : fs::path();
}

}  // namespace

FolderBase FolderBase::Current() {
  FolderBase base;
  base.state_root = StateRoot();
  // Any non-empty LAUNCHWEAVE_ROOT turns the fake machine on; its value is not read here.
  base.fake_machine = !Env("LAUNCHWEAVE_ROOT").empty();
  // Root under a fake machine does not count as system, so StandardFolders keeps the Windows-style
  // menu layout there even for a per-machine install.
  base.system = !base.fake_machine && geteuid() == 0;
  // On a fake machine HOME is ignored; <state_root>/home is used whatever the real home is.
  base.home = base.fake_machine ? base.state_root / "home" : Env("HOME");
  if (base.home.empty()) base.home = "/root";
  // The XDG overrides stay empty on a fake machine, so StandardFolders derives the data and config
  // homes from the fake home.
  if (!base.fake_machine) {
    base.xdg_data_home = Env("XDG_DATA_HOME");
    base.xdg_config_home = Env("XDG_CONFIG_HOME");
  }
  base.program_files = ProgramFilesFolder();
  base.common_app_data = CommonAppDataFolder();
  base.desktop = DesktopFolder();
  base.temp = Env("TMPDIR");
  if (base.temp.empty()) base.temp = "/tmp";
  return base;
}

FolderMap StandardFolders(const FolderBase& base, bool per_machine) {
  FolderMap f;
  // With home /home/ann and no XDG_DATA_HOME this gives /home/ann/.local/share.
  fs::path data_home =
      base.xdg_data_home.empty() ? base.home / ".local" / "share" : base.xdg_data_home;
  fs::path config_home =
      base.xdg_config_home.empty() ? base.home / ".config" : base.xdg_config_home;
  fs::path windows = base.state_root / "Windows";

  // All three program-files variants map to one folder; there is no 32/64-bit split.
  for (const char* name :
       {"ProgramFilesFolder", "ProgramFiles64Folder", "ProgramFiles6432Folder"}) {
    f[name] = base.program_files;
  }
  for (const char* name : {"CommonFilesFolder", "CommonFiles64Folder", "CommonFiles6432Folder"}) {
    f[name] = base.program_files / "Common Files";
  }
  f["CommonAppDataFolder"] = base.common_app_data;
  f["WindowsFolder"] = windows;
  f["SystemFolder"] = windows / "SysWOW64";
  f["System64Folder"] = windows / "System32";
  f["System16Folder"] = windows / "System";
  f["FontsFolder"] = windows / "Fonts";
  f["WindowsVolume"] = base.state_root;
  f["TempFolder"] = base.temp;
  f["DesktopFolder"] = base.desktop;
  // The user's own folders, in every install.
  f["AppDataFolder"] = config_home;
  f["LocalAppDataFolder"] = data_home;
  f["PersonalFolder"] = base.home / "Documents";
  f["TemplateFolder"] = base.home / "Templates";
  f["MyPicturesFolder"] = base.home / "Pictures";

  // Menu entries: the fake machine keeps Windows' layout; a real machine uses the XDG menu and
  // autostart folders, the system ones for a per-machine install as root.
  if (base.fake_machine) {
    fs::path start = per_machine ? base.common_app_data / "Microsoft" / "Windows" / "Start Menu"
                                 : config_home / "Microsoft" / "Windows" / "Start Menu";
    f["StartMenuFolder"] = start;
    f["ProgramMenuFolder"] = start / "Programs";
    f["StartupFolder"] = start / "Programs" / "Startup";
  } else if (per_machine && base.system) {
    f["StartMenuFolder"] = "/usr/local/share/applications";
    f["ProgramMenuFolder"] = "/usr/local/share/applications";
    f["StartupFolder"] = "/etc/xdg/autostart";
  } else {
    f["StartMenuFolder"] = data_home / "applications";
    f["ProgramMenuFolder"] = data_home / "applications";
    f["StartupFolder"] = config_home / "autostart";
  }
  // Set after the branch so it follows whichever ProgramMenuFolder was chosen; operator[] finds
  // the entry set just above.
  f["AdminToolsFolder"] = f["ProgramMenuFolder"] / "Administrative Tools";
  return f;
}

}  // namespace launchweave::msi
