/*
 * Starts child processes with posix_spawn, waits for them and maps how they ended to an exit code.
 * StartProcess splits a command line into argv and puts the program path in argv[0]. RunProcess
 * builds on StartProcess and either waits or hands the child to a detached reaper thread.
 * WaitForProcessEnd waits for any pid, not only a child, through a pidfd, with polling as the
 * fallback.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/command_line.h"
#include "platform/program_file.h"

extern char** environ;

namespace launchweave::platform {

std::string ExecutablePath() {
  if (auto adopted = AdoptedInstallerFile()) return *adopted;
  char buffer[PATH_MAX];
  // readlink does not add a terminating NUL, so n is used as the length. One byte is held back
  // from the buffer.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

std::optional<pid_t> StartProcessArgv(const std::string& program,
                                      const std::vector<std::string>& argv,
                                      const StartOptions& options) {
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  // posix_spawn takes non-const char pointers. The strings in argv outlive the call.
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  if (options.null_stdio) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty mask, whatever ours are.
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    // A process group of 0 puts the child in a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, raw.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number, and pid is meaningful only when that number is 0.
  if (rc != 0) return std::nullopt;
  return pid;
}

std::optional<pid_t> StartProcess(const std::string& program, const std::string& command_line,
                                  const StartOptions& options) {
  auto argv = SplitCommandLine(command_line);
  argv[0] = program;
  return StartProcessArgv(program, argv, options);
}

int WaitProcess(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal death maps to 128 plus the signal number, as shells do. For example, SIGKILL (9)
  // gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void DetachProcess(pid_t pid) {
  // The detached thread reaps the child so that it does not stay a zombie.
  std::thread([pid] { WaitProcess(pid); }).detach();
}

void WaitForProcessEnd(int pid) {
  if (pid <= 0) return;
  // A pidfd becomes readable when the process exits, which also works for processes that are not
  // our children.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    close(fd);
    return;
  }
  // Signal 0 only probes whether the pid exists. EPERM means the process exists but belongs to
  // someone else. The check repeats every 50 ms.
  while (kill(pid, 0) == 0 || errno == EPERM) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int RunProcess(const std::string& folder, const std::string& file, const std::string& command_line,
               bool wait) {
  StartOptions options;
  options.working_dir = folder;
  // The folder and file are joined as plain strings, so folder must already end with a separator.
  auto pid = StartProcess(folder + file, command_line, options);
  // A failed start returns 0, the same value as a successful start without waiting.
  if (!pid) return 0;
  if (!wait) {
    DetachProcess(*pid);
    return 0;
  }
  return WaitProcess(*pid);
}

}  // namespace launchweave::platform
