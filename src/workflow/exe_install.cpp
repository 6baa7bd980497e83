#include "workflow/exe_install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <system_error>

#include "platform/command_mapping.h"
#include "platform/process.h"
#include "support/property_store.h"
#include "workflow/result_codes.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {
namespace {

// A package arrives by download, without the execute bit that Windows never asks for: whoever
// may read it may run it. The package itself is changed, never what a link points to.
void MakeRunnable(const std::string& package_path) {
  const int fd = open(package_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) == 0) {
    const mode_t mode = info.st_mode & 07777;
    fchmod(fd, mode | ((mode & 0444) >> 2));
  }
  close(fd);
}

// A package program that outlives a stopped installer is asked to end (SIGTERM to its process
// group, so the programs it started hear it too) and, after the grace period, made to.
class StopOfPackage {
 public:
  explicit StopOfPackage(pid_t pid) : pid_(pid) {}
  void Step() {
    const auto now = std::chrono::steady_clock::now();
    if (!asked_) {
      asked_ = true;
      asked_at_ = now;
      kill(-pid_, SIGTERM);
    } else if (!forced_ && now - asked_at_ >= InstallStop::kProgramGrace) {
      forced_ = true;
      kill(-pid_, SIGKILL);
    }
  }

 private:
  const pid_t pid_;
  bool asked_ = false;
  bool forced_ = false;
  std::chrono::steady_clock::time_point asked_at_;
};

}  // namespace

std::string ExeProcessCommandLine(const std::string& package_path,
                                  const std::string& command_line) {
  return "\"" + package_path + "\" " + command_line;
}

int32_t InstallExe(WorkflowHost& host, const std::string& package_path,
                   const std::string& command_line, int64_t estimated_seconds) {
  static constexpr auto kStep = std::chrono::milliseconds(100);
  PropertyStore& properties = host.properties();
  if (estimated_seconds > 0) {
    properties.SetInstallCurrent(0);
    properties.SetInstallTotal(static_cast<uint32_t>(estimated_seconds * 10));
  }
  const std::string process_command_line = ExeProcessCommandLine(package_path, command_line);
  MakeRunnable(package_path);
  platform::StartOptions options;
  options.own_process_group = true;
  std::optional<pid_t> pid = platform::StartProcess(package_path, process_command_line, options);
  if (!pid) {
    host.context().Error("Install %s, CreateProcessW failed", process_command_line.c_str());
    return kFailure;
  }

  int status = 0;
  try {
    std::future<int> exit = std::async(std::launch::async, platform::WaitProcess, *pid);
    StopOfPackage stopping(*pid);
    while (exit.wait_for(kStep) != std::future_status::ready) {
      if (host.install_stop().requested()) stopping.Step();
      const int32_t current = properties.GetInstallCurrent();
      if (current < properties.GetInstallTotal() - 1) {
        properties.SetInstallCurrent(static_cast<uint32_t>(current + 1));
      }
    }
    status = exit.get();
  } catch (const std::system_error&) {
    // No thread for the wait: wait without progress steps.
    status = platform::WaitProcess(*pid);
  }
  properties.SetInstallCurrent(static_cast<uint32_t>(properties.GetInstallTotal()));

  // Only the low byte of an exit code reaches us; installer codes come back through the table
  // the Windows Installer tool uses for its own.
  const uint32_t exit_code = platform::InstallerExitCode(status);
  const int32_t result = TransferInstallError(host.logger(), exit_code);
  host.context().Debug("Install %s, return %d", process_command_line.c_str(),
                       static_cast<int32_t>(exit_code));
  host.context().SetLastInstallError(exit_code);
  return result;
}

}  // namespace launchweave::workflow
