// Stand-ins for the three prerequisite installers of the manifest, for the demo and the
// end-to-end tests. Each does on the fake machine ($LAUNCHWEAVE_ROOT) what the real
// redistributable does on Windows: it writes the registry values the pages detect it by and,
// for the runtime libraries, places its versioned files in the system folder. The role is
// chosen when the program is built (LW_PREREQUISITE_ROLE).
//
//   ndp48-Web.exe /q /norestart                   .NET Framework 4.8: NDP\v4\Full "Release"
//   MicrosoftEdgeWebview2Setup.exe /silent /install   WebView2 runtime: EdgeUpdate "pv"
//   vc_redist.x64.exe /q /norestart /wait         runtime libraries: msvcp140.dll and
//                                                 vcruntime140.dll in System32, "Version"
//
// "/qn", which the installer adds to every package's switches in a silent run, is taken as quiet.
// Exit status, as the real ones: 0 done; 3010 (as its low byte) done, a restart is needed,
// which happens when the machine already waits for a restart (Session Manager
// "PendingFileRenameOperations"); 87 (ERROR_INVALID_PARAMETER) for a switch it does not know;
// 1603 when the machine cannot be written.
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/registry_hive.h"
#include "platform/system_folders.h"
#include "support/registry.h"

namespace {

using namespace launchweave;

constexpr int kSuccess = 0;
constexpr int kInvalidParameter = 87;
constexpr int kFatalError = 1603;
constexpr int kRestartNeeded = 3010;

struct Value {
  const char* key;
  const char* name;
  uint32_t type;
  const char* data;
  bool is64;
};

struct Role {
  const char* title;
  std::vector<const char*> switches;
  std::vector<Value> values;
  std::vector<const char*> system_files;  // copies of this program, which carries the version
};

const Role& ThisRole() {
  static const Role kDotNet{".NET Framework 4.8",
                            {"/q", "/qn", "/quiet", "/norestart", "/passive"},
                            {{"HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full",
                              "Release", 4, "528040", true},
                             {"HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full",
                              "Release", 4, "528040", false},
                             {"HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full",
                              "Version", 1, "4.8.04084", true}},
                            {}};
  static const Role kWebView2{
      "WebView2 runtime",
      {"/silent", "/install", "/qn"},
      // The runtime registers itself as a 32-bit program does.
      {{"HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
        "pv", 1, "120.0.2210.91", false},
       {"HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
        "name", 1, "Microsoft Edge WebView2 Runtime", false}},
      {}};
  static const Role kVcRedist{"runtime libraries (x64)",
                              {"/q", "/qn", "/quiet", "/norestart", "/wait", "/install", "/passive"},
                              {{"HKLM\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64",
                                "Version", 1, "v14.38.33130.00", false},
                               {"HKLM\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64",
                                "Installed", 4, "1", false}},
                              {"msvcp140.dll", "vcruntime140.dll"}};
  const std::string role = LW_PREREQUISITE_ROLE;
  if (role == "dotnet") return kDotNet;
  if (role == "webview2") return kWebView2;
  return kVcRedist;
}

bool RestartPending() {
  return registry::ReadText("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                            "PendingFileRenameOperations")
      .has_value();
}

}  // namespace

int main(int argc, char** argv) {
  const Role& role = ThisRole();
  for (int i = 1; i < argc; ++i) {
    bool known = false;
    for (const char* s : role.switches) known |= strcasecmp(argv[i], s) == 0;
    if (!known) {
      std::fprintf(stderr, "%s setup: unknown switch %s\n", role.title, argv[i]);
      return kInvalidParameter;
    }
  }
  for (const Value& v : role.values) {
    if (!registry::WriteTyped(v.key, v.name, v.data, v.type, v.is64)) {
      std::fprintf(stderr, "%s setup: cannot write %s\\%s\n", role.title, v.key, v.name);
      return kFatalError & 0xFF;
    }
  }
  std::error_code ec;
  const std::filesystem::path system = platform::SystemFolder();
  std::filesystem::create_directories(system, ec);
  for (const char* name : role.system_files) {
    std::filesystem::copy_file(platform::ExecutablePath(), system / name,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "%s setup: cannot place %s: %s\n", role.title, name,
                   ec.message().c_str());
      return kFatalError & 0xFF;
    }
  }
  // Setting up takes a moment, as it does for the real ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::printf("%s installed\n", role.title);
  // A process status keeps 8 bits; the installer reads the Windows code back from them.
  return RestartPending() ? (kRestartNeeded & 0xFF) : kSuccess;
}
