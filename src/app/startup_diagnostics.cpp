/*
 * Builds the start-up problem texts and sends them to stderr, to a log, to a kept log file of its
 * own, or to a message box. TempFolderProblem checks $TMPDIR (or /tmp) in order: absolute path,
 * length, existence as a folder, then write and search access. ReportStartFailure goes through
 * ReportInKeptLog, which goes through ReportStartupProblem, so stderr gets the text first in every
 * case.
 */
#include "app/startup_diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "platform/startup_message_box.h"
#include "platform/temp_folder.h"
#include "support/install_context.h"
#include "support/logger.h"

namespace launchweave {
namespace {

// The temporary path with its trailing "/" must stay below this length, as on Windows.
constexpr size_t kTempPathLimit = 259;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::optional<std::string> TempFolderProblem() {
  std::string path = Environment("TMPDIR");
  const bool named = !path.empty();
  if (!named) path = "/tmp";
  const std::string origin = named ? "TMPDIR \"" + path + "\"" : "/tmp";
  // The path cannot be empty here because an unset TMPDIR falls back to /tmp, so front() and
  // back() are valid.
  if (path.front() != '/') return origin + " is not an absolute path";
  // The length counts a trailing "/": "/tmp" and "/tmp/" both give 5.
  const size_t length = path.size() + (path.back() == '/' ? 0 : 1);
  // A length of 259 or more is rejected.
  if (length >= kTempPathLimit) {
    return std::string(named ? "TMPDIR" : "/tmp") + " is too long (" + std::to_string(length) +
           " characters with its \"/\"; temporary folders need fewer than " +
           std::to_string(kTempPathLimit) + ")";
  }
  struct stat st {};
  // stat follows links, so a link that leads to a folder passes this check.
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return origin + " does not exist or is not a folder";
  }
  if (access(path.c_str(), W_OK | X_OK) != 0) return origin + " is not writable";
  return std::nullopt;
}

std::string WindowProblem() {
  const std::string x11 = Environment("DISPLAY");
  const std::string wayland = Environment("WAYLAND_DISPLAY");
  if (x11.empty() && wayland.empty()) {
    return "no display to show the installer on (DISPLAY and WAYLAND_DISPLAY are not set)";
  }
  // When both variables are set, the X11 display is the one named.
  return "the installer window could not be opened on the display \"" +
         (x11.empty() ? wayland : x11) + "\"";
}

void ReportStartupProblem(Logger* logger, const std::string& text) {
  std::fprintf(stderr, "QuillmapInstall: %s\n", text.c_str());
  std::fflush(stderr);
  if (logger != nullptr) logger->Error("%s", text.c_str());
}

void ReportInKeptLog(const std::string& text) {
  ReportStartupProblem(nullptr, text);
  // When no kept folder is available, the text goes to stderr only.
  if (auto folder = platform::GetNamedTempFolder(std::string(kProductName) + "_log")) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The same UTC time names the file and stamps the line.
    gmtime_r(&now, &utc);
    // A new file of its own: the folder is ours (checked), and nothing is written through a link.
    const std::string path = *folder + Logger::FileNameFor(utc);
    // O_NOFOLLOW refuses a link at the path, and O_APPEND adds to an existing file of that name
    // instead of truncating it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string line = Logger::PrefixFor(utc, 0, kLogError) + text + "\n";
      // A short write counts as a failure, just as an error does.
      const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      close(fd);
      if (!written)
        std::fprintf(stderr, "QuillmapInstall: cannot write the log %s\n", path.c_str());
    }
  }
}

void ReportStartFailure(const std::string& text) {
  ReportInKeptLog(text);
  platform::ShowStartupMessageBox(kProductName,
                                  "The installer cannot start on this computer.\n\n" + text);
}

int RunReportingEscapes(int (*entry)(int, char**), int argc, char** argv) {
  try {
    return entry(argc, argv);
  } catch (const std::exception& e) {
    ReportStartupProblem(nullptr, e.what());
  } catch (...) {
    ReportStartupProblem(nullptr, "unexpected failure");
  }
  // Reached only after one of the catches has reported the escape.
  return 1;
}

}  // namespace launchweave
