// Runs one engine operation and kills itself with SIGKILL at a chosen message, as a power cut
// or an OOM kill would stop the engine there.
//
//   msi_crash_helper install PACKAGE KIND N [CANCEL_AT_FILE]
//   msi_crash_helper remove PRODUCT_CODE KIND N
//
// KIND is the message counted: "file" (a file's action data), "key" (a registry value's),
// "action:NAME" (the start of action NAME), "rollback" (a step undone by the rollback). With
// CANCEL_AT_FILE the handler cancels at that file, so that the rollback runs. Exit status: the
// Windows Installer code's low byte, when the kill never came.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "msi/msi.h"

namespace msi = launchweave::msi;

namespace {

struct Plan {
  std::string kind;
  int kill_at = 0;
  int cancel_at_file = 0;
  int seen = 0;
  int files = 0;
  bool rolling_back = false;
};

int Handle(void* context, uint32_t type, const char* text) {
  auto* plan = static_cast<Plan*>(context);
  std::string message = text != nullptr ? text : "";
  uint32_t kind = type & 0xFF000000u;
  bool action_start = kind == msi::kMessageActionStart;
  bool action_data = kind == msi::kMessageActionData;
  if (action_start && message.find(": Rollback. ") != std::string::npos) plan->rolling_back = true;
  bool counts = false;
  if (plan->kind == "rollback") {
    counts = plan->rolling_back && action_data;
  } else if (plan->kind == "file") {
    counts = !plan->rolling_back && action_data && message.rfind("File: ", 0) == 0;
  } else if (plan->kind == "key") {
    counts = !plan->rolling_back && action_data && message.rfind("Key: ", 0) == 0;
  } else if (plan->kind.rfind("action:", 0) == 0) {
    counts = action_start && message.find(": " + plan->kind.substr(7) + ". ") != std::string::npos;
  }
  if (counts && ++plan->seen == plan->kill_at) raise(SIGKILL);
  if (!plan->rolling_back && action_data && message.rfind("File: ", 0) == 0 &&
      ++plan->files == plan->cancel_at_file) {
    return msi::kIdCancel;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: msi_crash_helper install|remove TARGET KIND N [CANCEL_AT_FILE]\n");
    return 2;
  }
  std::string operation = argv[1];
  Plan plan;
  plan.kind = argv[3];
  plan.kill_at = std::atoi(argv[4]);
  if (argc > 5) plan.cancel_at_file = std::atoi(argv[5]);
  msi::MsiSetInternalUI(msi::kUiNone);
  msi::MsiSetExternalUI(&Handle, 0xFFFFFFFF, &plan);
  uint32_t result =
      operation == "remove"
          ? msi::MsiConfigureProduct(argv[2], msi::kInstallLevelDefault, msi::kInstallStateAbsent)
          : msi::MsiInstallProduct(argv[2], "");
  return static_cast<int>(result & 0xFF);
}
