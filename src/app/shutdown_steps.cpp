#include "app/shutdown_steps.h"

#include <filesystem>

#include "platform/temp_folder.h"
#include "support/install_status.h"
#include "support/problem_report.h"

namespace launchweave {

int32_t FinalStatus(int32_t status, const std::string& uninstall_option) {
  if (status > kStatusCanceled) return status;
  // A run that never reported its end was left by the user.
  int32_t base = status == kStatusStarted ? kStatusCanceled : status;
  if (uninstall_option == "Modify") return base + kStatusModifyBase;
  if (uninstall_option == "Repair") return base + kStatusRepairBase;
  if (uninstall_option == "Remove") return base + kStatusRemoveBase;
  return base;
}

void DumpProperties(Logger& logger, const PropertyMap& properties) {
  for (const auto& [name, value] : properties) {
    logger.Debug("Property %s: %s\n", name.c_str(), value.c_str());
  }
}

std::string KeepLogCopy(Logger& logger, const std::string& product_id) {
  if (logger.path().empty()) return {};
  std::string note;
  auto folder = platform::GetNamedTempFolder(product_id + "_log", &note);
  // Said before the copy, so that the kept log says it too.
  if (!note.empty()) {
    ReportProblem(&logger, "The log is not kept in the usual folder: " + note +
                               (folder ? "" : "; no copy of the log is kept"));
  }
  if (!folder) return {};
  std::filesystem::path source(logger.path());
  std::string target = *folder + source.filename().string();
  std::error_code ec;
  // The folder is ours (checked); never write through a link someone left in it.
  if (std::filesystem::is_symlink(target, ec)) std::filesystem::remove(target, ec);
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? std::string() : target;
}

void RemoveZipFolders(const PropertyMap& properties) {
  for (const auto& [name, value] : properties) {
    if (name.find("__ZIP_Unzip_Folder__") != std::string::npos && !value.empty()) {
      platform::DeleteFolderTree(value);
    }
  }
}

}  // namespace launchweave
