#include "workflow/msi_install.h"

#include <cctype>
#include <cstdlib>

#include "msi/msi.h"
#include "support/property_store.h"
#include "workflow/install_switches.h"
#include "workflow/result_codes.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {
namespace {


constexpr uint32_t kMsiLogMode = 0x1FDF;

// "1: 0 2: 1234 3: 0 ...": fields 0 to 3, read until a field above 3 or the end of the text.
struct ProgressFields {
  int64_t field[4] = {0, 0, 0, 0};
};

ProgressFields ParseProgress(const char* text) {
  ProgressFields fields;
  const char* p = text;
  for (;;) {
    char* end = nullptr;
    const long number = std::strtol(p, &end, 10);
    if (end == p) break;
    p = end;
    while (*p == ' ') ++p;
    if (*p != ':') break;
    ++p;
    const long long value = std::strtoll(p, &end, 10);
    if (end == p) break;
    p = end;
    if (number < 0 || number > 3) break;
    fields.field[number] = value;
  }
  return fields;
}

int ExternalHandler(void* context, uint32_t message_type, const char* message) {
  auto* host = static_cast<WorkflowHost*>(context);
  ApplyMsiMessage(host->properties(), host->msi_reset_count, message_type, message);
  return 0;
}

}  // namespace

MsiUiChoice ChooseMsiUi(const std::string& command_line) {
  if (HasSwitch(command_line, "/QN")) return {msi::kUiNone, msi::kLogModeProgress};
  if (HasSwitch(command_line, "/QF")) return {msi::kUiFull, msi::kLogModeTerminate};
  if (HasSwitch(command_line, "/QB!")) {
    return {msi::kUiBasic | msi::kUiHideCancel, msi::kLogModeProgress};
  }
  return {msi::kUiDefault, 0};
}

std::string MsiPropertyText(const std::string& command_line) {
  std::string text = command_line;
  for (const char* switch_text : {"/l", kLogFilePlaceholder, "/qn", "/qf", "/qb!"}) {
    text = RemoveSwitch(text, switch_text);
  }
  return text;
}

void ApplyMsiMessage(PropertyStore& properties, std::atomic<int>& reset_count,
                     uint32_t message_type, const char* text) {
  if (text == nullptr) return;
  if ((message_type & 0xFF000000u) != msi::kMessageProgress) return;
  const ProgressFields fields = ParseProgress(text);
  switch (fields.field[1]) {
    case 0:  // reset: the second one starts the execution phase and fixes the total
      if (reset_count.fetch_add(1) == 1) {
        properties.SetInstallTotal(static_cast<uint32_t>(fields.field[2]));
      }
      break;
    case 1: {  // action information
      const int64_t total = properties.GetInstallTotal();
      if (total != 0 && fields.field[3] != 0) {
        properties.SetInstallTotal(static_cast<uint32_t>(total + fields.field[2]));
      }
      break;
    }
    case 2:  // progress report
      if (reset_count.load() > 1) {
        properties.SetInstallCurrent(
            static_cast<uint32_t>(properties.GetInstallCurrent() + fields.field[2]));
      }
      break;
    default:
      break;
  }
}

int32_t InstallMsi(WorkflowHost& host, const std::string& package_path,
                   const std::string& command_line, const std::string& log_path) {
  PropertyStore& properties = host.properties();
  properties.SetInstallCurrent(0);
  properties.SetInstallTotal(1);
  host.msi_reset_count.store(0);

  const MsiUiChoice ui = ChooseMsiUi(command_line);
  const int previous_level = msi::MsiSetInternalUI(ui.level);
  const msi::InstallUiHandler previous_handler =
      msi::MsiSetExternalUI(ExternalHandler, ui.filter, &host);

  msi::MsiEnableLog(kMsiLogMode, log_path, msi::kLogAttributesAppend);

  const std::string properties_text = MsiPropertyText(command_line);
  host.context().Debug("InstallMsi %s, parameter: %s", package_path.c_str(),
                       properties_text.c_str());
  const uint32_t code = msi::MsiInstallProduct(package_path, properties_text);
  const int32_t result = TransferInstallError(host.logger(), code);
  host.context().Debug("InstallMsi %s, return %d", package_path.c_str(),
                       static_cast<int32_t>(code));
  host.context().SetLastInstallError(code);
  properties.SetInstallCurrent(static_cast<uint32_t>(properties.GetInstallTotal()));

  msi::MsiSetInternalUI(previous_level);
  msi::MsiSetExternalUI(previous_handler, 0, nullptr);
  return result;
}

}  // namespace launchweave::workflow
