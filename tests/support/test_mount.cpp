/*
 * Mounts a tmpfs on a test folder (creating the folder first) with the given flags and options,
 * keeps strerror's text on failure, detaches the mount lazily on destruction and can remount it
 * read-only while keeping the original flags.
 */
#include "support/test_mount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace launchweave::testing {

TestMount::TestMount(const std::string& folder, const std::string& options, unsigned long flags)
    : folder_(folder), flags_(flags) {
  std::filesystem::create_directories(folder);
  mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0;
  if (!mounted_) error_ = std::strerror(errno);
}

TestMount::~TestMount() {
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

bool TestMount::RemountReadOnly() {
  return mounted_ &&
         mount("tmpfs", folder_.c_str(), "tmpfs", flags_ | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace launchweave::testing
