// Tests: a fresh state root (LAUNCHWEAVE_ROOT) for the lifetime of the object, so the registry
// hive and the common application-data folder belong to a throw-away fake machine.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace launchweave::platform {

class FakeMachine {
 public:
  FakeMachine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lw-machine-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    setenv("LAUNCHWEAVE_ROOT", root_.c_str(), 1);
  }
  ~FakeMachine() {
    unsetenv("LAUNCHWEAVE_ROOT");
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace launchweave::platform
