/*
 * Places the fake machine's two system folders under the state root and rewrites paths inside the
 * native one to the 32-bit one. A thread-local counter, raised and lowered by
 * ScopedFsRedirectionOff, switches the rewrite off for one thread only.
 */
#include "platform/system_folders.h"

#include "platform/state_root.h"
#include "platform/sysinfo.h"

namespace launchweave::platform {
namespace {

// Depth of live ScopedFsRedirectionOff objects on this thread; any value above zero disables
// redirection.
thread_local int g_redirection_off = 0;

bool IsNative64Bit() {
  const int arch = NativeProcessorArchitecture();
  return arch == 9 || arch == 6 || arch == 12;  // AMD64, IA64, ARM64
}

}  // namespace

std::filesystem::path SystemFolder() { return StateRoot() / "Windows" / "System32"; }
std::filesystem::path SystemWow64Folder() { return StateRoot() / "Windows" / "SysWOW64"; }

std::string RedirectedSystemPath(const std::string& path) {
  // A path that is not rewritten comes back exactly as given, not normalized.
  if (g_redirection_off > 0 || !IsNative64Bit() || path.empty()) return path;
  const std::filesystem::path native = SystemFolder().lexically_normal();
  // Normalizing first means "//" and "." cannot hide a match and "System32/.." leaves the folder;
  // components compare exactly, so case matters.
  const std::filesystem::path wanted = std::filesystem::path(path).lexically_normal();
  auto n = native.begin();
  auto w = wanted.begin();
  for (; n != native.end(); ++n, ++w) {
    // A trailing separator of the folder itself leaves an empty last element.
    if (n->empty()) continue;
    if (w == wanted.end() || *n != *w) return path;
  }
  std::filesystem::path result = SystemWow64Folder();
  // Appends whatever follows the folder in the normalized path: ".../System32/drivers/x.sys"
  // becomes SysWOW64/drivers/x.sys.
  for (; w != wanted.end(); ++w) result /= *w;
  return result.string();
}

ScopedFsRedirectionOff::ScopedFsRedirectionOff() { ++g_redirection_off; }
ScopedFsRedirectionOff::~ScopedFsRedirectionOff() { --g_redirection_off; }

}  // namespace launchweave::platform
