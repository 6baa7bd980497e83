// lw-runonce: what the system does with the RunOnce registrations at the next logon. For each
// value of the RunOnce keys (HKLM in the 64-bit view, then in the 32-bit view, then HKCU), in
// the order the values were written: the value is removed, then its command line runs and is
// waited for. A value whose name starts with "!" is removed only after its command started.
// Programs named without a folder are looked up on PATH.
//
//   lw-runonce            process the registrations of the hive of the state root
//
// Exit code 0 when every command started, 1 otherwise (with a message on standard error).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/registry_hive.h"

namespace {

namespace pf = launchweave::platform;

constexpr char kRunOnce[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

struct Place {
  pf::RegRoot root;
  pf::RegView view;
};

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;  // the current folder is not searched
    std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

// Starts the command line and waits for it; false when it could not be started.
bool Run(const std::string& command) {
  std::vector<std::string> argv = pf::SplitCommandLine(command);
  if (argv.empty() || argv[0].empty()) return false;
  auto pid = pf::StartProcess(FindProgram(argv[0]), command);
  if (!pid) return false;
  pf::WaitProcess(*pid);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s\n", argv[0]);
    return 1;
  }
  std::string error;
  auto hive = pf::RegistryHive::Default(&error);
  if (!hive) {
    std::fprintf(stderr, "lw-runonce: cannot open the registry: %s\n", error.c_str());
    return 1;
  }
  bool all_started = true;
  const Place places[] = {{pf::RegRoot::kLocalMachine, pf::RegView::k64},
                          {pf::RegRoot::kLocalMachine, pf::RegView::k32},
                          {pf::RegRoot::kCurrentUser, pf::RegView::k64}};
  for (const Place& place : places) {
    std::vector<pf::RegValue> values;
    if (hive->EnumValues(place.root, kRunOnce, place.view, &values) != pf::kErrorSuccess) continue;
    for (const pf::RegValue& value : values) {
      if (value.type != pf::kRegSz && value.type != pf::kRegExpandSz) continue;
      std::string command = pf::RegDataAsString(value.data);
      bool delete_after = !value.name.empty() && value.name[0] == '!';
      if (!delete_after) hive->DeleteValue(place.root, kRunOnce, place.view, value.name);
      bool started = Run(command);
      if (delete_after && started) {
        hive->DeleteValue(place.root, kRunOnce, place.view, value.name);
      }
      if (!started) {
        std::fprintf(stderr, "lw-runonce: cannot start %s\n", command.c_str());
        all_started = false;
      }
    }
  }
  return all_started ? 0 : 1;
}
