// GTK's folder chooser, modal to the installer's main window and shown without a nested main
// loop: the call returns at once and the answer arrives through the callback.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace launchweave::operations {

// Starts in initial when it is an existing folder (elsewhere the chooser decides); done gets the
// chosen folder's full path, or nullopt when the user cancelled, closed the chooser or it
// could not be shown.
void ShowFolderChooser(const std::string& initial,
                       std::function<void(std::optional<std::string>)> done);

}  // namespace launchweave::operations
