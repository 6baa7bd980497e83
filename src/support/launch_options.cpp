#include "support/launch_options.h"

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/text.h"

namespace launchweave::launch {
namespace {

bool AnyFromOneEquals(const Args& args, std::string_view text) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (platform::EqualsIgnoreCase(args[i], text)) return true;
  }
  return false;
}

// The value of key="..." in the raw text: up to the next double quote; no closing quote, none.
std::string QuotedOption(std::string_view raw, std::string_view key) {
  std::string marker = std::string(key) + "=\"";
  size_t start = raw.find(marker);
  if (start == std::string_view::npos) return {};
  start += marker.size();
  size_t end = raw.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(raw.substr(start, end - start));
}

}  // namespace

std::string GetArgValue(const Args& args, std::string_view key) {
  std::string prefix = std::string(key) + "=";
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with(prefix)) return args[i].substr(prefix.size());
  }
  return {};
}

std::optional<std::string> Shortcut(const Args& args) {
  for (const auto& arg : args) {
    if (arg.starts_with("shortcut=")) return arg.substr(9);
  }
  return std::nullopt;
}

bool IsInstallerInstance(const Args& args) { return AnyFromOneEquals(args, "run=1"); }

bool IsUpdateRun(const Args& args) { return AnyFromOneEquals(args, "update=0"); }

ResumeMode GetResumeMode(const Args& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (platform::EqualsIgnoreCase(args[i], "RESUME=DOWNLOADING")) return kResumeDownloading;
    if (platform::EqualsIgnoreCase(args[i], "RESUME=INSTALLING")) return kResumeInstalling;
  }
  return kResumeNone;
}

std::optional<std::string> MaintenanceMode(const Args& args) {
  // Only what the user or an uninstall entry passed counts: the program's own path (position 0,
  // and the launcher's "shortcut=") is a path, never a switch, even in a folder "uninstall-x".
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with("shortcut=")) continue;
    std::string lower = platform::AsciiLower(arg);
    if (lower.find("/uninstall") != std::string::npos) return "uninstall";
    if (lower.find("/modify") != std::string::npos) return "modify";
  }
  return std::nullopt;
}

bool IsSilentLaunch(const Args& args) {
  for (const auto& arg : args) {
    if (platform::AsciiUpper(arg) == "/QN") return true;
  }
  return false;
}

std::string PassthroughText(std::string_view raw) {
  std::string text = QuotedOption(raw, "passthrough");
  std::string more = QuotedOption(raw, "passthro");
  if (!more.empty()) text += " " + more;
  return text;
}

std::string CurrentFolder(const Args& args, const std::string& executable_path) {
  if (auto shortcut = Shortcut(args)) {
    size_t slash = shortcut->rfind('/');
    if (slash != std::string::npos) return shortcut->substr(0, slash);
  }
  size_t slash = executable_path.rfind('/');
  return slash == std::string::npos ? executable_path : executable_path.substr(0, slash);
}

Args ProcessArgs() { return platform::Arguments(); }
std::string GetArgValue(std::string_view key) { return GetArgValue(ProcessArgs(), key); }
ResumeMode GetResumeMode() { return GetResumeMode(ProcessArgs()); }
std::optional<std::string> MaintenanceMode() { return MaintenanceMode(ProcessArgs()); }
bool IsSilentLaunch() { return IsSilentLaunch(ProcessArgs()); }
bool IsUpdateRun() { return IsUpdateRun(ProcessArgs()); }
std::optional<std::string> Shortcut() { return Shortcut(ProcessArgs()); }
std::string PassthroughText() { return PassthroughText(platform::RawCommandLine()); }
std::string CurrentFolder() { return CurrentFolder(ProcessArgs(), platform::ExecutablePath()); }

}  // namespace launchweave::launch
