#include "app/window_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/startup_diagnostics.h"
#include "app/startup_guard.h"
#include "platform/program_file.h"
#include "platform/program_folder.h"
#include "platform/temp_folder.h"

namespace launchweave {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<char*> RawArgv(std::vector<std::string>& args) {
  std::vector<char*> raw;
  for (auto& arg : args) raw.push_back(arg.data());
  raw.push_back(nullptr);
  return raw;
}

// Writes the window program into folder, replacing what an earlier instance in the same folder
// (the version before a self-update) left there. "" on failure, with the reason in *why.
std::string PlaceWindowProgram(std::span<const unsigned char> image, const std::string& folder,
                               std::string* why) {
  const std::string program = folder + kWindowProgramName;
  unlink(program.c_str());  // the folder is ours alone: nobody else can have put anything there
  if (!platform::WriteProgramFile(program, image)) {
    *why =
        "cannot write the installer's window program to " + program + ": " + std::strerror(errno);
    return {};
  }
  return program;
}

}  // namespace

int RunWindowProgram(std::span<const unsigned char> image, const std::string& installer_file,
                     int argc, char** argv) {
  std::string why;
  const std::string folder = FolderOf(installer_file);
  if (!folder.empty() && platform::IsPrivateUniqueFolder(folder)) {
    const std::string program = PlaceWindowProgram(image, folder, &why);
    if (!program.empty()) {
      auto args = platform::WindowProgramArguments(program, installer_file, argc, argv);
      execv(program.c_str(), RawArgv(args).data());
      why = "cannot start the installer's window program " + program + ": " + std::strerror(errno);
    }
    ReportStartFailure(why);
    return 1;
  }
  // Started in place (not by the launcher): a private folder of its own, removed at the end.
  std::string reasons;
  for (const auto& base : platform::ProgramFolderBases(folder)) {
    auto own = platform::CreateProgramFolder(base, &why);
    if (!own) {
      reasons += (reasons.empty() ? "" : "; ") + why;
      continue;
    }
    const std::string program = PlaceWindowProgram(image, *own, &why);
    int code = -1;
    if (!program.empty()) {
      auto args = platform::WindowProgramArguments(program, installer_file, argc, argv);
      code = RunChildPassingStops(program, args, std::string());
      if (code < 0) {
        why =
            "cannot start the installer's window program " + program + ": " + std::strerror(errno);
      }
    }
    platform::DeleteFolderTree(*own);
    if (code >= 0) return code;
    reasons += (reasons.empty() ? "" : "; ") + why;
  }
  ReportStartFailure("no folder where the installer may run (" + reasons + ")");
  return 1;
}

}  // namespace launchweave
