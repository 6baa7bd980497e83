/*
 * Clears temporary folders left by earlier runs, saving their installer logs first.
 * CleanAbandonedTempFolders picks the folders and hands each to the lambda; the lambda copies
 * matching logs into the "<product>_log" folder and logs the removal, and its count is returned.
 */
#include "app/debris_cleanup.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/temp_folder.h"

namespace launchweave {
namespace {

namespace fs = std::filesystem;

// Matches a regular file that is not a link and is named like "installer_log_42.txt"; a failed
// status check counts as no match.
bool IsInstallerLog(const fs::directory_entry& entry) {
  std::string name = entry.path().filename().string();
  std::error_code ec;
  return entry.is_regular_file(ec) && !entry.is_symlink(ec) &&
         name.rfind("installer_log_", 0) == 0 && entry.path().extension() == ".txt";
}

}  // namespace

int CleanDebrisOfEarlierRuns(Logger& logger, const std::string& product_id) {
  return platform::CleanAbandonedTempFolders([&](const std::string& folder) {
    std::error_code ec;
    // The scan of a folder stops at the first iteration error, and the remaining entries are not
    // copied.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!IsInstallerLog(*it)) continue;
      std::string note;
      // If no log folder can be had, the loop ends and this folder's other logs are not copied,
      // though the folder still counts for removal.
      auto kept = platform::GetNamedTempFolder(product_id + "_log", &note);
      if (!note.empty()) logger.Error("The log of an earlier run: %s", note.c_str());
      if (!kept) break;
      fs::path target = fs::path(*kept) / it->path().filename();
      std::error_code copy_error;
      // The folder is ours (checked); never write through a link someone left in it.
      if (fs::is_symlink(target, copy_error)) fs::remove(target, copy_error);
      // A failed copy is not reported; that log is simply not kept.
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, copy_error);
      if (!copy_error) {
        logger.Debug("kept the log of an earlier run: %s", target.string().c_str());
      }
    }
    logger.Debug("removing a temporary folder left by an earlier run: %s", folder.c_str());
  });
}

}  // namespace launchweave
