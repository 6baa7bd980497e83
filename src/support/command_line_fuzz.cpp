// Fuzz target: any text as a command line. Splitting must not crash; every argument quoted back
// must split to itself; the installer's option lookups must not crash on what was split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/command_line.h"
#include "support/launch_options.h"

using namespace launchweave;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const launch::Args args = platform::SplitCommandLine(line);

  // Quoting each argument after a plain program name gives the same arguments back.
  std::string rebuilt = "prog";
  for (size_t i = 1; i < args.size(); ++i) rebuilt += " " + platform::QuoteArgument(args[i]);
  const launch::Args again = platform::SplitCommandLine(rebuilt);
  if (again.size() != args.size() && !(args.empty() && again.size() == 1)) std::abort();
  for (size_t i = 1; i < args.size(); ++i) {
    if (again[i] != args[i]) std::abort();
  }
  // Any single argument, the input itself included, survives quoting.
  if (platform::SplitCommandLine("prog " + platform::QuoteArgument(line)) !=
      launch::Args{"prog", std::string(line)}) {
    std::abort();
  }

  (void)launch::GetArgValue(args, "passthrough");
  (void)launch::GetArgValue(args, "");
  (void)launch::Shortcut(args);
  (void)launch::IsInstallerInstance(args);
  (void)launch::IsUpdateRun(args);
  (void)launch::GetResumeMode(args);
  (void)launch::MaintenanceMode(args);
  (void)launch::IsSilentLaunch(args);
  (void)launch::PassthroughText(line);
  (void)launch::CurrentFolder(args, "/opt/Quillmap/QuillmapInstall");
  return 0;
}
