// Fuzz target: the installer parameters the pages take from the manifest (a file entry's
// "param"), after the passthrough text of the command line: first line the passthrough, the rest
// the parameters. Preparing the command line, choosing the installer's UI, reducing it to
// property assignments and parsing those, and splitting an executable's command line must not
// crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "msi/install_plan.h"
#include "platform/command_line.h"
#include "workflow/exe_install.h"
#include "workflow/install_operation.h"
#include "workflow/install_switches.h"
#include "workflow/msi_install.h"

using namespace launchweave;
using namespace launchweave::workflow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string passthrough(input.substr(0, newline));
  const std::string parameters(newline == std::string_view::npos ? "" : input.substr(newline + 1));

  for (bool silent : {false, true}) {
    const std::string command_line = InstallCommandLine(passthrough, parameters, silent);
    std::string launch_on_exit;
    for (bool is_msi : {false, true}) {
      const std::string prepared =
          PrepareInstallCommandLine(command_line, is_msi, "/tmp/log file.txt", "/opt/Q/stub",
                                    "9C744C24-0382-430A-AF86-F520008F5C6F", &launch_on_exit);
      if (is_msi) {
        (void)ChooseMsiUi(prepared);
        msi::PropertyMap properties;
        std::string error;
        (void)msi::ParsePropertyAssignments(MsiPropertyText(prepared), &properties, &error);
      } else {
        const auto args = platform::SplitCommandLine(ExeProcessCommandLine("/opt/Q/a b", prepared));
        if (args.empty() || args[0] != "/opt/Q/a b") std::abort();
      }
    }
  }
  (void)RemoveSwitch(input, "/l");
  (void)RemoveSwitch(input, "");
  return 0;
}
