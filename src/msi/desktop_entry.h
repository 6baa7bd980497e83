// A shortcut as a freedesktop.org desktop entry: a Linux desktop's menu and desktop show these
// where Windows shows .lnk files. Pure; any thread.
#pragma once

#include <string>
#include "msi/platform_names.h"

namespace launchweave::msi {

struct DesktopEntry {
  std::string name;
  std::string comment;
  std::string target;     // a program or file, or a folder (ends with '/')
  std::string arguments;  // a Windows command-line text, split by Windows' rules
  std::string working_directory;
  std::string icon;  // a file path
};

// The text of the .desktop file: Type=Application with an Exec line quoted by the Desktop Entry
// format's rules, or Type=Link to a folder.
std::string DesktopEntryText(const DesktopEntry& entry);

}  // namespace launchweave::msi
