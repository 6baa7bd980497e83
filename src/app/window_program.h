// The installer instance's last step in QuillmapInstall: it runs the window program that it
// carries, from a file in a private folder. Main thread, before any other thread starts.
#pragma once

#include <span>
#include <string>

namespace launchweave {

// The window program's file name in its folder.
inline constexpr char kWindowProgramName[] = "quillmap_install_window";

// Writes image (the window program) to a file and runs it, standing for installer_file, with
// this process's arguments (argv[1..]). Beside installer_file when that lies in a private folder
// of ours (the launcher's): the window program then replaces this process. Otherwise (the
// instance started in place) in a private folder of its own, waited for and removed after.
// Returns the exit code to end with; what kept the window program from running has been said
// on stderr, in the log and on screen.
int RunWindowProgram(std::span<const unsigned char> image, const std::string& installer_file,
                     int argc, char** argv);

}  // namespace launchweave
