// The write-ahead journal of one transaction: a line of JSON is written before each step changes
// the machine, so that a run that dies half-way can be undone step by step; the commit line
// (flushed to the disk) marks the point after which the transaction is completed instead.
// One thread per object.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "msi/platform_names.h"
#include "platform/unique_fd.h"

namespace launchweave::msi {

class Journal {
 public:
  // Creates the journal file (it must not exist).
  static std::unique_ptr<Journal> Create(const std::filesystem::path& path, std::string* error);

  // One step, written before the step is taken. The write reaches the kernel at once, so it
  // survives the process being killed; only the commit line waits for the disk.
  bool Append(const nlohmann::json& step, std::string* error);
  bool Commit(const nlohmann::json& work, std::string* error);

 private:
  explicit Journal(UniqueFd fd) : fd_(std::move(fd)) {}
  bool Write(const nlohmann::json& line, std::string* error);

  UniqueFd fd_;
};

struct JournalContents {
  std::vector<nlohmann::json> steps;
  std::optional<nlohmann::json> commit;
};

// Reads a journal; a last line cut short by a crash is ignored (its step was never taken).
JournalContents ReadJournal(const std::filesystem::path& path);

}  // namespace launchweave::msi
