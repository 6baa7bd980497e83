// A scripted stand-in for the installer instance, around the real start-up guard: the old
// version stages a new version in its private folder and asks for the self-update hand-off;
// the new version records how it was started. Built twice (LW_FAKE_VERSION 1 and 2).

#include <filesystem>
#include <fstream>

#include "app/startup_guard.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "support/install_context.h"
#include "support/registry.h"

int main(int argc, char** argv) {
  using namespace launchweave;
  platform::SetProcessArguments(argc, argv);
  auto guard =
      RunStartupGuard(platform::Arguments(), platform::RawArguments(), platform::ExecutablePath());
  if (guard.exit_now) return guard.exit_code;
  if (guard.verdict != GuardVerdict::kRunInstaller) return 0;

  std::ofstream(std::getenv("LW_FAKE_JOURNAL"), std::ios::app)
      << (LW_FAKE_VERSION == 1 ? "old:" : "new:") << platform::RawArguments() << "\n";
  if (LW_FAKE_VERSION == 2) return 7;
  std::filesystem::path own(platform::ExecutablePath());
  // Staged as a download would be: readable, not executable.
  std::filesystem::copy_file(std::getenv("LW_FAKE_NEW_VERSION"),
                             own.parent_path() / "Setup_update");
  std::filesystem::permissions(
      own.parent_path() / "Setup_update",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string key = registry::FrameworkKey(kProductName, kProductVersion);
  registry::WriteText(key, "update_stub_name", "Setup_update", false);
  registry::WriteText(key, "selfupdate_code", std::to_string(kSelfUpdateExitCode), false);
  return kSelfUpdateExitStatus;
}
