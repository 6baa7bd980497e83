// The log files the error report attaches: the installer log and the logs that install and
// uninstall runs leave behind. Workers add to the list; the shutdown reads it.
//
// Thread safety: any thread (one mutex).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace launchweave {

class ReportLogFiles {
 public:
  // 201 for an empty path, 202 when the file does not exist, 0 when added. Duplicates are kept.
  int Add(const std::string& path);
  std::vector<std::string> files() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> files_;
};

}  // namespace launchweave
