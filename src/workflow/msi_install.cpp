#include "workflow/msi_install.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/msi/msi.h"
#include "support/property_store.h"
#include "workflow/install_switches.h"
#include "workflow/result_codes.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {
namespace {

namespace msi = platform::msi;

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

struct HandlerContext {
  WorkflowHost* host;
  bool counts_progress;  // the chosen interface asked for progress messages
};

int ExternalHandler(void* context, uint32_t message_type, const char* message) {
  auto* handler = static_cast<HandlerContext*>(context);
  // A stop of the installer cancels the package here: the engine rolls back what it has done.
  if (handler->host->install_stop().requested()) return msi::kIdCancel;
  if (handler->counts_progress) {
    ApplyMsiMessage(handler->host->properties(), handler->host->msi_reset_count, message_type,
                    message);
  }
  return 0;
}

std::streamoff FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::streamoff>(size);
}

// Whether what this install added to the engine's log (its last part; the log is appended to)
// says that it ran out of disk space or quota: such a failure is reported as a full disk, which
// the pages name, not as a failure without a cause.
bool LogSaysDiskFull(const std::string& log_path, std::streamoff size_before) {
  constexpr std::streamoff kTail = 64 * 1024;
  std::ifstream in(log_path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(std::max(size_before, size - kTail));
  const std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const int error : {ENOSPC, EDQUOT}) {
    if (tail.find(std::strerror(error)) != std::string::npos) return true;
  }
  return false;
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
  // Progress messages always reach the handler, so that a stop is heard during every install;
  // they are counted only when the interface asked for them.
  HandlerContext handler{&host, (ui.filter & msi::kLogModeProgress) != 0};
  const msi::InstallUiHandler previous_handler =
      msi::MsiSetExternalUI(ExternalHandler, ui.filter | msi::kLogModeProgress, &handler);

  const std::streamoff log_size_before = FileSize(log_path);
  msi::MsiEnableLog(kMsiLogMode, log_path, msi::kLogAttributesAppend);

  const std::string properties_text = MsiPropertyText(command_line);
  host.context().Debug("InstallMsi %s, parameter: %s", package_path.c_str(),
                       properties_text.c_str());
  const uint32_t code = msi::MsiInstallProduct(package_path, properties_text);
  int32_t result = TransferInstallError(host.logger(), code);
  if ((result == kFailure || result == kUnknowError) &&
      LogSaysDiskFull(log_path, log_size_before)) {
    host.context().Error("InstallMsi %s: the disk is full", package_path.c_str());
    result = kDiskFull;
  }
  host.context().Debug("InstallMsi %s, return %d", package_path.c_str(),
                       static_cast<int32_t>(code));
  host.context().SetLastInstallError(code);
  properties.SetInstallCurrent(static_cast<uint32_t>(properties.GetInstallTotal()));

  msi::MsiSetInternalUI(previous_level);
  msi::MsiSetExternalUI(previous_handler, 0, nullptr);
  return result;
}

}  // namespace launchweave::workflow
