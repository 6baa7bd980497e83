// Shell launch: opens a program, document or web address for the desktop user, the stand-in for
// starting it through the desktop shell. Programs (executable files) are started directly with
// their parameters; documents, folders and URLs go to xdg-open. When the installer runs as root on
// behalf of a user (sudo: SUDO_UID/SUDO_GID, pkexec: PKEXEC_UID), the child drops to that user,
// so what it opens does not get the installer's rights.
//
// Deciding (PlanShellLaunch) is pure; starting (RunShellLaunchPlan) is a thin layer. The launcher
// that ShellLaunch uses can be replaced, so tests never open a browser.
//
// Thread safety: ShellLaunch from any thread; SetShellLauncher before concurrent use.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/hresult.h"

namespace launchweave::platform {

struct DesktopUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;  // empty when the account has no passwd entry
  std::string home;
};

struct ShellLaunchPlan {
  std::vector<std::string> argv;    // argv[0] is the program (a path, or a name found on PATH)
  std::optional<DesktopUser> user;  // drop to this user before running
};

// What the plan depends on besides its arguments.
struct ShellContext {
  uid_t effective_uid = 0;
  std::string sudo_uid, sudo_gid, pkexec_uid;  // the environment values, empty when unset
  // Looks an account up by uid; the default reads the passwd database.
  std::function<std::optional<DesktopUser>(uid_t)> lookup;
};
ShellContext CurrentShellContext();

// The desktop user to drop to: only when running as root for a non-root user.
std::optional<DesktopUser> DesktopUserFor(const ShellContext& context);

// How to open file with parameters (Windows command-line rules). Fails with
// HRESULT_FILE_NOT_FOUND for an empty file name or a local file that does not exist.
HRESULT PlanShellLaunch(const std::string& file, const std::string& parameters,
                        const ShellContext& context, ShellLaunchPlan* plan);

// Starts the plan without waiting for it (the child is reaped in the background). S_OK once the
// program runs; HRESULT_FROM_WIN32 of the failure otherwise (file not found, access denied).
HRESULT RunShellLaunchPlan(const ShellLaunchPlan& plan);

using ShellLauncher = std::function<HRESULT(const ShellLaunchPlan&)>;
// Replaces the launcher; null restores RunShellLaunchPlan.
void SetShellLauncher(ShellLauncher launcher);

// Plans with the current context and runs the plan with the current launcher.
HRESULT ShellLaunch(const std::string& file, const std::string& parameters);

}  // namespace launchweave::platform
