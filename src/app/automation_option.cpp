/*
 * Tells from the command line whether automation is asked for and, when the build does not allow
 * it, supplies the refusal text.
 */
#include "app/automation_option.h"

namespace launchweave {

bool AsksForAutomation(const launch::Args& args) {
  // Index 0 is the program's own path and is never matched.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--automation") return true;
  }
  return false;
}

std::optional<std::string> AutomationRefusal(const launch::Args& args, bool allowed) {
  if (allowed || !AsksForAutomation(args)) return std::nullopt;
  return "--automation is accepted only by builds made for testing; this installer refuses to "
         "let its window be driven";
}

}  // namespace launchweave
