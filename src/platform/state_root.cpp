/*
 * Decides where launchweave keeps its state and derives its other folders from that. A non-empty
 * LAUNCHWEAVE_ROOT overrides everything. Without it, root uses system paths and other users use
 * XDG variables under HOME.
 */
#include "platform/state_root.h"

#include <unistd.h>

#include <cstdlib>

namespace launchweave::platform {
namespace {

bool IsSet(const char* value) { return value != nullptr && *value != '\0'; }

bool ExplicitRoot() { return IsSet(std::getenv("LAUNCHWEAVE_ROOT")); }

std::filesystem::path Home() {
  const char* home = std::getenv("HOME");
  return IsSet(home) ? std::filesystem::path(home) : std::filesystem::path("/root");
}

}  // namespace

std::filesystem::path StateRoot() {
  if (ExplicitRoot()) return std::getenv("LAUNCHWEAVE_ROOT");
  if (geteuid() == 0) return "/var/lib/launchweave";
  const char* state = std::getenv("XDG_STATE_HOME");
  // With HOME=/home/ada and no XDG_STATE_HOME, the result is /home/ada/.local/state/launchweave.
  std::filesystem::path base = IsSet(state) ? std::filesystem::path(state) : Home() / ".local/state";
  return base / "launchweave";
}

std::filesystem::path HivePath() { return StateRoot() / "registry.db"; }

std::filesystem::path CommonAppDataFolder() { return StateRoot() / "ProgramData"; }

std::filesystem::path ProgramFilesFolder() {
  // Only root without an explicit root installs to /opt. Everyone else uses "Program Files" under
  // the state root.
  if (!ExplicitRoot() && geteuid() == 0) return "/opt";
  return StateRoot() / "Program Files";
}

std::filesystem::path DesktopFolder() {
  // An explicit root keeps the desktop inside it, even when XDG_DESKTOP_DIR is set.
  if (ExplicitRoot()) return StateRoot() / "Desktop";
  const char* desktop = std::getenv("XDG_DESKTOP_DIR");
  return IsSet(desktop) ? std::filesystem::path(desktop) : Home() / "Desktop";
}

}  // namespace launchweave::platform
