// A message box for a program that links no window library: the launcher, which must not pay
// for loading GTK at every start, still has to tell the person who started it when the installer
// cannot run at all. GTK is loaded only when the box is shown.
#pragma once

#include <string>

namespace launchweave::platform {

// Shows a modal error box with title and text and waits until it is closed. False when there is
// no display or GTK cannot be loaded (the caller has said it on stderr as well).
bool ShowStartupMessageBox(const std::string& title, const std::string& text);

}  // namespace launchweave::platform
