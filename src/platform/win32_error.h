// Win32 error codes for failures of Linux calls. Callers that the design has compare a system
// error with a Win32 code (112 for a full disk, for example), so errno values are translated once,
// here, where GetLastError would have been read.
#pragma once

#include <cstdint>

namespace launchweave::platform {

inline constexpr uint32_t kErrorWriteFault = 29;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorFileTooLarge = 223;

// The Win32 code for an errno value: ENOSPC and EDQUOT give ERROR_DISK_FULL (NTFS reports a
// quota overrun the same way); unknown values give ERROR_GEN_FAILURE (31); 0 gives 0.
uint32_t Win32ErrorFromErrno(int error);

}  // namespace launchweave::platform
