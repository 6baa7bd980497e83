/*
 * Decides how to open a file, folder or URL and starts it without waiting, dropping from root to
 * the invoking desktop user under sudo or pkexec. CurrentShellContext captures the effective uid
 * and the SUDO_UID, SUDO_GID and PKEXEC_UID values; DesktopUserFor turns them into the user to run
 * as; PlanShellLaunch builds argv from the file and parameters. RunShellLaunchPlan prepares
 * environment and groups, forks, and learns of a failed exec through a close-on-exec pipe.
 * ShellLaunch ties these together and hands the plan to the launcher set through SetShellLauncher,
 * or to RunShellLaunchPlan when none is set.
 */
#include "platform/shell_launch.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/command_line.h"
#include "platform/inherited_descriptors.h"
#include "platform/process.h"
#include "platform/program_path.h"

namespace launchweave::platform {

namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;

// ShellLaunch copies g_launcher out under this mutex, so a launcher replaced during a call does
// not affect that call.
std::mutex g_launcher_mutex;
ShellLauncher g_launcher;

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::optional<DesktopUser> LookupUser(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  // 16384 bytes hold the strings of a passwd entry; an entry needing more makes getpwuid_r fail
  // with ERANGE, and the lookup then gives nothing.
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  // The strings are copied out because entry's pointers refer into buffer, which ends with this
  // function.
  return DesktopUser{uid, entry.pw_gid, entry.pw_name, entry.pw_dir};
}

std::optional<uid_t> ParseId(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // Rejects trailing text such as "12a", overflow, and a leading minus, which strtoul would
  // otherwise wrap to a large value; the cap keeps the result within the signed 32-bit range.
  if (errno != 0 || *end != '\0' || text[0] == '-' || value > 0x7FFFFFFFUL) return std::nullopt;
  return static_cast<uid_t>(value);
}

// "scheme:" with a scheme of two or more letters (one letter would be a drive).
bool IsUrl(const std::string& file) {
  const size_t colon = file.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = file[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

HRESULT LaunchErrorHresult(int error) {
  // ENOENT and ENOTDIR become file not found, EACCES and EPERM access denied, both as Win32
  // HRESULTs; any other errno gives E_FAIL.
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return HresultFromWin32(kErrorFileNotFound);
    case EACCES:
    case EPERM:
      return HresultFromWin32(kErrorAccessDenied);
    default:
      return E_FAIL;
  }
}

}  // namespace

ShellContext CurrentShellContext() {
  ShellContext context;
  context.effective_uid = geteuid();
  context.sudo_uid = EnvOrEmpty("SUDO_UID");
  context.sudo_gid = EnvOrEmpty("SUDO_GID");
  context.pkexec_uid = EnvOrEmpty("PKEXEC_UID");
  context.lookup = &LookupUser;
  return context;
}

std::optional<DesktopUser> DesktopUserFor(const ShellContext& context) {
  // Only a root process drops to another user; any other uid runs as itself.
  if (context.effective_uid != 0) return std::nullopt;
  std::optional<uid_t> uid = ParseId(context.sudo_uid);
  const bool from_sudo = uid.has_value();
  // SUDO_UID takes precedence over PKEXEC_UID; a uid of 0, root acting for root, means no drop.
  if (!uid) uid = ParseId(context.pkexec_uid);
  if (!uid || *uid == 0) return std::nullopt;
  std::optional<DesktopUser> user = context.lookup ? context.lookup(*uid) : std::nullopt;
  // An account without a passwd entry is still dropped to, with its uid as group and no name or
  // home, so HOME, USER, LOGNAME and the group list are later left alone.
  if (!user) user = DesktopUser{*uid, static_cast<gid_t>(*uid), "", ""};
  if (from_sudo) {
    // SUDO_GID applies only when the uid came from sudo, so it never changes the group of a pkexec
    // user.
    if (std::optional<uid_t> gid = ParseId(context.sudo_gid)) user->gid = static_cast<gid_t>(*gid);
  }
  return user;
}

HRESULT PlanShellLaunch(const std::string& file, const std::string& parameters,
                        const ShellContext& context, ShellLaunchPlan* plan) {
  *plan = ShellLaunchPlan{};
  if (file.empty()) return HresultFromWin32(kErrorFileNotFound);
  plan->user = DesktopUserFor(context);
  // A URL skips stat, since it names no local file.
  if (IsUrl(file)) {
    plan->argv = {"xdg-open", file};
    return S_OK;
  }
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return LaunchErrorHresult(errno);
  // Only a regular file with some execute bit runs directly; a folder or a non-executable document
  // goes to xdg-open.
  if (S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
    plan->argv = {file};
    // The parameters are one Windows command-line text; position 0 is a stand-in.
    std::vector<std::string> split = SplitCommandLine("x " + parameters);
    // For parameters a "b c" the text x a "b c" splits into x, a and b c; dropping the first
    // leaves a and b c after the program.
    plan->argv.insert(plan->argv.end(), split.begin() + 1, split.end());
    return S_OK;
  }
  plan->argv = {"xdg-open", file};
  return S_OK;
}

HRESULT RunShellLaunchPlan(const ShellLaunchPlan& plan) {
  if (plan.argv.empty()) return E_INVALIDARG;
  // Everything the child needs is prepared here: between fork and exec only
  // async-signal-safe calls are allowed in a process with threads.
  const std::optional<std::string> found = FindProgramOnPath(plan.argv[0]);
  if (!found) return HresultFromWin32(kErrorFileNotFound);
  const std::string& program = *found;
  std::vector<char*> argv;
  // argv points into the strings of plan.argv, which stay alive until the fork has copied them.
  for (const std::string& arg : plan.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> environment;
  std::vector<gid_t> groups;
  if (plan.user) {
    const DesktopUser& user = *plan.user;
    std::vector<std::pair<std::string, std::string>> replaced;
    if (!user.home.empty()) replaced.emplace_back("HOME", user.home);
    if (!user.name.empty()) {
      replaced.emplace_back("USER", user.name);
      replaced.emplace_back("LOGNAME", user.name);
    }
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    // XDG_RUNTIME_DIR is replaced only when the user's runtime folder exists and can be entered;
    // otherwise the inherited value stays.
    if (access(runtime.c_str(), X_OK) == 0) replaced.emplace_back("XDG_RUNTIME_DIR", runtime);
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      bool keep = true;
      // An entry is dropped when it starts with NAME= for any replaced name, so each replaced
      // variable appears once, with the user's value at the end.
      for (const auto& [name, value] : replaced) keep = keep && text.rfind(name + "=", 0) != 0;
      if (keep) environment.push_back(text);
    }
    for (const auto& [name, value] : replaced) environment.push_back(name + "=" + value);
    groups.push_back(user.gid);
    if (!user.name.empty()) {
      int count = 64;
      std::vector<gid_t> list(static_cast<size_t>(count));
      // Up to 64 groups are fetched; when the user has more, getgrouplist returns -1 and groups
      // keeps only the primary gid.
      if (getgrouplist(user.name.c_str(), user.gid, list.data(), &count) >= 0) {
        groups.assign(list.begin(), list.begin() + count);
      }
    }
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  // envp points into environment's strings, which must not change before the fork.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return E_FAIL;
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return E_FAIL;
  }
  if (pid == 0) {
    int error = 0;
    // setgroups and setgid come before setuid, since after setuid the process may no longer change
    // its groups.
    if (plan.user && (setgroups(groups.size(), groups.data()) != 0 || setgid(plan.user->gid) != 0 ||
                      setuid(plan.user->uid) != 0)) {
      error = errno;
    }
    // On failure the errno from MarkInheritedDescriptorsCloseOnExec is reported and execve is not
    // attempted.
    if (error == 0 && !MarkInheritedDescriptorsCloseOnExec()) error = errno;
    if (error == 0) {
      execve(program.c_str(), argv.data(), envp.data());
      error = errno;
    }
    // Reached only when something failed: the errno goes to the parent, and the child exits with
    // 127.
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int child_error = 0;
  ssize_t n;
  // A full read of child_error means the exec failed; end of file means the write end closed
  // through a successful exec. Interrupted reads are retried.
  while ((n = read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    // A child that failed has already exited, so it is waited for here; a running one is detached
    // and reaped in the background.
    WaitProcess(pid);
    return LaunchErrorHresult(child_error);
  }
  DetachProcess(pid);
  return S_OK;
}

void SetShellLauncher(ShellLauncher launcher) {
  std::lock_guard lock(g_launcher_mutex);
  g_launcher = std::move(launcher);
}

HRESULT ShellLaunch(const std::string& file, const std::string& parameters) {
  ShellLaunchPlan plan;
  const HRESULT hr = PlanShellLaunch(file, parameters, CurrentShellContext(), &plan);
  if (Failed(hr)) return hr;
  ShellLauncher launcher;
  {
    std::lock_guard lock(g_launcher_mutex);
    launcher = g_launcher;
  }
  // An empty launcher, the initial state or one set to null, falls back to RunShellLaunchPlan.
  return launcher ? launcher(plan) : RunShellLaunchPlan(plan);
}

}  // namespace launchweave::platform
