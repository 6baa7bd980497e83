#include "app/startup_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/startup_diagnostics.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/program_folder.h"
#include "platform/temp_folder.h"
#include "support/install_context.h"
#include "support/registry.h"

namespace launchweave {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string FileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies all of in to out; false on any read or write failure (a full disk included).
bool CopyAll(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Copies source to a new file target (never over an existing one), executable by the owner only.
bool CopyNewFile(const std::string& source, const std::string& target, mode_t mode) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = CopyAll(in, out);
  close(in);
  ok = close(out) == 0 && ok;
  if (!ok) unlink(target.c_str());
  return ok;
}

// Puts source's bytes in place of target (the replacer's copy). The new version is written to a
// private file beside target and renamed over it only once it is complete and on disk, so a
// replacer that is killed or runs out of space leaves the user's installer as it was.
bool ReplaceFile(const std::string& source, const std::string& target) {
  struct stat old {};
  if (lstat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return false;
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string temporary = folder + "." + FileName(target) + ".XXXXXX";
  int out = mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) return false;
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0 && CopyAll(in, out);
  if (in >= 0) close(in);
  // The user's file keeps its owner and permissions; whoever may read it may run it.
  const mode_t mode = old.st_mode & 07777;
  if (ok && fchown(out, old.st_uid, old.st_gid) != 0 && geteuid() == 0) ok = false;
  ok = ok && fchmod(out, mode | ((mode & 0444) >> 2)) == 0;
  ok = ok && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
  }
  return ok;
}

// The launcher removes its private folder while the replacer runs; on Linux that unlinks the
// replacer's file, so the new version is read through /proc/self/exe, which stays readable.
constexpr char kOwnImage[] = "/proc/self/exe";

// False when the new version could not be put in place: the user's installer stayed the old
// version. That is said on stderr and in the kept log, and recorded for the pages of the next
// run as the value "update_replace_failed" under the framework key (removed by a replacement
// that succeeds).
bool RunAsReplacer(const launch::Args& args) {
  // A file-size limit must fail the copy, not end the process half-way through it.
  signal(SIGXFSZ, SIG_IGN);
  std::string parent = launch::GetArgValue(args, "parentProcessID");
  auto shortcut = launch::Shortcut(args);
  std::string target = shortcut.value_or("");
  if (target.empty() || access(kOwnImage, R_OK) != 0 || !Exists(target)) return true;
  platform::WaitForProcessEnd(static_cast<int>(platform::ParseLeadingInteger(parent)));
  const std::string key = registry::FrameworkKey(kProductName, kProductVersion);
  if (ReplaceFile(kOwnImage, target)) {
    registry::DeleteValue(key, "update_replace_failed", false);
    return true;
  }
  const std::string why = "the new version could not replace " + target + " (" +
                          std::strerror(errno) + "); the installer stays the old version";
  ReportInKeptLog(why);
  registry::WriteText(key, "update_replace_failed", why, false);
  return false;
}

// Ctrl-C or a termination request while the launcher waits: the copy that runs the installer
// is told the same and ends its run as a closed window would; the launcher then still removes its
// folder. Async-signal-safe state only.
std::atomic<pid_t> g_waited_child{0};
volatile sig_atomic_t g_stop_signal = 0;

void PassStopToChild(int signal_number) {
  g_stop_signal = signal_number;
  const pid_t child = g_waited_child.load();
  if (child > 0) kill(child, signal_number);
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = PassStopToChild;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Waits for a started child, passing it a stop that arrives meanwhile.
int WaitStartedChild(pid_t pid) {
  g_waited_child = pid;
  // A stop that came between the start and the line above.
  if (g_stop_signal != 0) kill(pid, g_stop_signal);
  const int code = platform::WaitProcess(pid);
  g_waited_child = 0;
  return code;
}

// Runs folder + file and waits for it; 0 when it cannot be started or the run was stopped
// before it began.
int RunAndWait(const std::string& folder, const std::string& file,
               const std::string& command_line) {
  if (g_stop_signal != 0) return 0;
  platform::StartOptions options;
  options.working_dir = folder;
  std::optional<pid_t> pid = platform::StartProcess(folder + file, command_line, options);
  if (!pid) {
    ReportStartupProblem(nullptr, "cannot start " + folder + file + ": " + std::strerror(errno));
    return 0;
  }
  return WaitStartedChild(*pid);
}

struct StartedCopy {
  std::string folder;
  pid_t pid = 0;
};

// Copies the installer into a private folder and starts the copy, in the first place where
// programs may run (a temporary folder mounted noexec refuses the copy). Every place that failed
// and why are added to *reasons.
std::optional<StartedCopy> StartPrivateCopy(const std::string& own_path,
                                            const std::string& command_line,
                                            std::vector<std::string>* reasons) {
  const std::string name = FileName(own_path);
  for (const auto& base : platform::ProgramFolderBases(FolderOf(own_path))) {
    std::string why;
    auto folder = platform::CreateProgramFolder(base, &why);
    if (!folder) {
      reasons->push_back(why);
      continue;
    }
    if (!CopyNewFile(own_path, *folder + name, 0700)) {
      reasons->push_back("cannot copy " + own_path + " to " + *folder + ": " +
                         std::strerror(errno));
      platform::DeleteFolderTree(*folder);
      continue;
    }
    platform::StartOptions options;
    options.working_dir = *folder;
    if (auto pid = platform::StartProcess(*folder + name, command_line, options)) {
      return StartedCopy{*folder, *pid};
    }
    reasons->push_back("cannot start " + *folder + name + ": " + std::strerror(errno));
    platform::DeleteFolderTree(*folder);
  }
  return std::nullopt;
}

std::string Joined(const std::vector<std::string>& reasons) {
  std::string out;
  for (const auto& reason : reasons) out += (out.empty() ? "" : "; ") + reason;
  return out;
}

// False when the installer could not be started anywhere (said on stderr, in the log and on
// screen).
bool RunAsLauncher(const std::string& raw_arguments, const std::string& own_path) {
  if (auto problem = TempFolderProblem()) {
    ReportStartupProblem(nullptr, *problem);
    return true;
  }
  CatchStopSignals();
  if (g_stop_signal != 0) return true;
  std::vector<std::string> reasons;
  auto copy = StartPrivateCopy(own_path, FirstRunCommandLine(raw_arguments, own_path), &reasons);
  if (!copy) {
    ReportStartFailure("no folder where the installer may run (" + Joined(reasons) + ")");
    return false;
  }
  const std::string folder = copy->folder;
  int code = WaitStartedChild(copy->pid);
  if (code == kSelfUpdateExitStatus) {
    const std::string key = registry::FrameworkKey(kProductName, kProductVersion);
    // The hand-off is taken here, whatever follows: a code left behind would end every later
    // run as if it had staged an update.
    registry::DeleteValue(key, "selfupdate_code", false);
    auto stub = registry::ReadText(key, "update_stub_name");
    if (stub && !stub->empty() && stub->find('/') == std::string::npos && Exists(folder + *stub) &&
        g_stop_signal == 0) {
      // The new version arrived as a download; in the launcher's private folder it becomes a
      // program (Windows runs any downloaded .exe; Linux needs the execute bit).
      chmod((folder + *stub).c_str(), 0700);
      std::string command = NewVersionCommandLine(raw_arguments, own_path);
      int new_code = RunAndWait(folder, *stub, command);
      if (g_stop_signal == 0) {
        platform::RunProcess(folder, *stub,
                             ReplacerCommandLine(command, new_code, platform::CurrentProcessId()),
                             false);
      }
    }
  }
  platform::DeleteFolderTree(folder);
  return true;
}

}  // namespace

int RunChildPassingStops(const std::string& program, const std::vector<std::string>& argv,
                         const std::string& working_dir) {
  CatchStopSignals();
  if (g_stop_signal != 0) return 0;
  platform::StartOptions options;
  options.working_dir = working_dir;
  auto pid = platform::StartProcessArgv(program, argv, options);
  if (!pid) return -1;
  return WaitStartedChild(*pid);
}

std::string FirstRunCommandLine(const std::string& raw_arguments, const std::string& own_path) {
  return raw_arguments + " run=1 shortcut=" + platform::QuoteAlways(own_path);
}

std::string NewVersionCommandLine(const std::string& raw_arguments, const std::string& own_path) {
  return raw_arguments + " run=1 update=0 shortcut=" + platform::QuoteAlways(own_path);
}

std::string ReplacerCommandLine(const std::string& new_version_command_line, int exit_code,
                                int parent_pid) {
  return new_version_command_line + " newVersionExitCode=" + std::to_string(exit_code) +
         " parentProcessID=" + std::to_string(parent_pid);
}

GuardResult RunStartupGuard(const launch::Args& args, const std::string& raw_arguments,
                            const std::string& executable_path) {
  GuardResult result;
  // A ".local" entry beside the executable would redirect the libraries it loads on Windows;
  // the installer refuses to run with one.
  if (Exists(executable_path + ".local")) {
    result.exit_now = true;
    result.exit_code = 1;
    return result;
  }
  std::string exit_code = launch::GetArgValue(args, "newVersionExitCode");
  std::string parent = launch::GetArgValue(args, "parentProcessID");
  if (!exit_code.empty() && !parent.empty()) {
    const bool replaced = RunAsReplacer(args);
    result.exit_now = true;
    result.exit_code = replaced ? static_cast<int>(platform::ParseLeadingInteger(exit_code)) : 1;
    return result;
  }
  if (launch::IsInstallerInstance(args)) {
    result.verdict = GuardVerdict::kRunInstaller;
    return result;
  }
  if (!RunAsLauncher(raw_arguments, executable_path)) {
    result.exit_now = true;
    result.exit_code = 1;
  }
  return result;
}

}  // namespace launchweave
