// Test helper: a tmpfs mounted for one test (tests run as root), unmounted on destruction. Tests
// that need one skip when the mount is refused (not root, or no right to mount).
#pragma once

#include <string>

namespace launchweave::testing {

class TestMount {
 public:
  // flags: mount(2) flags such as MS_NOEXEC or MS_RDONLY; options: tmpfs options ("size=256k").
  TestMount(const std::string& folder, const std::string& options, unsigned long flags);
  ~TestMount();
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Makes the mount read-only from now on (after the test has put its files there).
  bool RemountReadOnly();

 private:
  std::string folder_;
  unsigned long flags_ = 0;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace launchweave::testing
