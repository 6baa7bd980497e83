// QuillmapInstall: the web stub installer as it ships. This small program does the start-up roles
// that show no window (the launcher and the replacer) and, for the installer instance, writes the
// window program it carries to a file in its private folder and runs it from there. The launcher,
// which starts before every run, so never loads the GTK and WebKit libraries.

#include <span>
#include <string>

#include "app/startup_diagnostics.h"
#include "app/startup_guard.h"
#include "app/window_program.h"
#include "platform/command_line.h"
#include "platform/process.h"

// The window program's bytes, placed in this program by window_program_image.S.
extern "C" const unsigned char lw_window_program[];
extern "C" const unsigned char lw_window_program_end[];

namespace {

int RunEntry(int argc, char** argv) {
  using namespace launchweave;
  platform::SetProcessArguments(argc, argv);
  const std::string own_path = platform::ExecutablePath();
  auto guard = RunStartupGuard(platform::Arguments(), platform::RawArguments(), own_path);
  if (guard.exit_now) return guard.exit_code;
  if (guard.verdict != GuardVerdict::kRunInstaller) return 0;
  const std::span<const unsigned char> image(
      lw_window_program, static_cast<size_t>(lw_window_program_end - lw_window_program));
  return RunWindowProgram(image, own_path, argc, argv);
}

}  // namespace

int main(int argc, char** argv) { return launchweave::RunReportingEscapes(&RunEntry, argc, argv); }
