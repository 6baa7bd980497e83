#include "app/startup_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/process.h"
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

// Copies source to a new file target (never over an existing one), executable by the owner only.
bool CopyNewFile(const std::string& source, const std::string& target, mode_t mode) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (out < 0) {
    close(in);
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  ok = close(out) == 0 && ok;
  if (!ok) unlink(target.c_str());
  return ok;
}

// Overwrites target with source's bytes, keeping target's name (the replacer's copy).
bool CopyOver(const std::string& source, const std::string& target) {
  std::error_code ec;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  std::filesystem::permissions(
      target,
      std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
          std::filesystem::perms::others_exec,
      ec);
  return true;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The launcher removes its private folder while the replacer runs; on Linux that unlinks the
// replacer's file, so the new version is read through /proc/self/exe, which stays readable.
constexpr char kOwnImage[] = "/proc/self/exe";

void RunAsReplacer(const launch::Args& args) {
  std::string parent = launch::GetArgValue(args, "parentProcessID");
  auto shortcut = launch::Shortcut(args);
  std::string target = shortcut.value_or("");
  if (!target.empty() && access(kOwnImage, R_OK) == 0 && Exists(target)) {
    unlink(target.c_str());
    platform::WaitForProcessEnd(static_cast<int>(platform::ParseLeadingInteger(parent)));
    CopyOver(kOwnImage, target);
  }
}

void RunAsLauncher(const std::string& raw_arguments, const std::string& own_path) {
  std::string why;
  auto folder = platform::CreateUniqueTempFolder(&why);
  if (!folder) {
    // The launcher has no log and no window yet: stderr is the only place to say it.
    std::fprintf(stderr, "QuillmapInstall: cannot start: %s\n", why.c_str());
    return;
  }
  std::string name = FileName(own_path);
  if (!CopyNewFile(own_path, *folder + name, 0700)) {
    platform::DeleteFolderTree(*folder);
    return;
  }
  int code =
      platform::RunProcess(*folder, name, FirstRunCommandLine(raw_arguments, own_path), true);
  if (code == kSelfUpdateExitStatus) {
    auto stub = registry::ReadText(registry::FrameworkKey(kProductName, kProductVersion),
                                   "update_stub_name");
    if (stub && !stub->empty() && stub->find('/') == std::string::npos && Exists(*folder + *stub)) {
      // The new version arrived as a download; in the launcher's private folder it becomes a
      // program (Windows runs any downloaded .exe; Linux needs the execute bit).
      chmod((*folder + *stub).c_str(), 0700);
      std::string command = NewVersionCommandLine(raw_arguments, own_path);
      int new_code = platform::RunProcess(*folder, *stub, command, true);
      platform::RunProcess(*folder, *stub,
                           ReplacerCommandLine(command, new_code, platform::CurrentProcessId()),
                           false);
    }
  }
  platform::DeleteFolderTree(*folder);
}

}  // namespace

std::string FirstRunCommandLine(const std::string& raw_arguments, const std::string& own_path) {
  return raw_arguments + " run=1 shortcut=" + Quoted(own_path);
}

std::string NewVersionCommandLine(const std::string& raw_arguments, const std::string& own_path) {
  return raw_arguments + " run=1 update=0 shortcut=" + Quoted(own_path);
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
    RunAsReplacer(args);
    result.exit_now = true;
    result.exit_code = static_cast<int>(platform::ParseLeadingInteger(exit_code));
    return result;
  }
  if (launch::IsInstallerInstance(args)) {
    result.verdict = GuardVerdict::kRunInstaller;
    return result;
  }
  RunAsLauncher(raw_arguments, executable_path);
  return result;
}

}  // namespace launchweave
