// Checks extracted files on a worker thread while the cabinet extraction goes on: the MD5 that
// MsiFileHash gives, and whether the first bytes make the file a program or script (cabinets
// carry no modes). Add runs on the extracting thread; Finish joins the worker.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include "msi/platform_names.h"

namespace launchweave::msi {

class StagedFileChecker {
 public:
  struct Result {
    bool executable = false;
    bool hash_matches = true;  // true when no hash was expected
  };

  StagedFileChecker();
  ~StagedFileChecker();  // drops what is still queued and joins the worker
  StagedFileChecker(const StagedFileChecker&) = delete;
  StagedFileChecker& operator=(const StagedFileChecker&) = delete;

  void Add(const std::string& key, const std::filesystem::path& staged,
           const std::optional<std::array<uint32_t, 4>>& expected_hash);
  // Waits for every file added; the result of each by key.
  std::map<std::string, Result> Finish();

 private:
  struct Job {
    std::string key;
    std::filesystem::path staged;
    std::optional<std::array<uint32_t, 4>> hash;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::map<std::string, Result> results_;
  bool closing_ = false;
  std::thread worker_;
};

}  // namespace launchweave::msi
