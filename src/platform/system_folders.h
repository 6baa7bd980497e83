// The fake machine's Windows system folders under the state root, and the file-system
// redirection that a 32-bit program sees on 64-bit Windows: a path inside the native system
// folder names the file of the same name in the 32-bit system folder, unless the calling thread
// has switched redirection off. On a machine with a 32-bit processor nothing is redirected.
//
//   <root>/Windows/System32   what GetSystemDirectory answers; the native (64-bit) files
//   <root>/Windows/SysWOW64   the 32-bit files
//
// Thread safety: any thread; the redirection switch belongs to the calling thread.
#pragma once

#include <filesystem>
#include <string>

namespace launchweave::platform {

std::filesystem::path SystemFolder();
std::filesystem::path SystemWow64Folder();

// The path a file access of this thread goes to: inside SystemFolder() and with redirection on
// (the default), the same relative path inside SystemWow64Folder(); any other path unchanged.
std::string RedirectedSystemPath(const std::string& path);

// Switches redirection off for the calling thread while it lives (Wow64DisableWow64FsRedirection
// and Wow64RevertWow64FsRedirection). Nests.
class ScopedFsRedirectionOff {
 public:
  ScopedFsRedirectionOff();
  ~ScopedFsRedirectionOff();
  ScopedFsRedirectionOff(const ScopedFsRedirectionOff&) = delete;
  ScopedFsRedirectionOff& operator=(const ScopedFsRedirectionOff&) = delete;
};

}  // namespace launchweave::platform
