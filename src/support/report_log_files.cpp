/*
 * Collects log file paths under one mutex; Add checks the path with stat before locking, and
 * files() returns a copy.
 */
#include "support/report_log_files.h"

#include <sys/stat.h>

namespace launchweave {

int ReportLogFiles::Add(const std::string& path) {
  if (path.empty()) return 201;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 202;
  std::lock_guard lock(mutex_);
  files_.push_back(path);
  return 0;
}

std::vector<std::string> ReportLogFiles::files() const {
  std::lock_guard lock(mutex_);
  return files_;
}

void ReportLogFiles::Clear() {
  std::lock_guard lock(mutex_);
  files_.clear();
}

}  // namespace launchweave
