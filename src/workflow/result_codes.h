// The result codes the long operations report to the page (the page's Config_ErrorHandle holds
// the same table by name), and the translations of native outcomes into them.
// Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/com/hresult.h"
#include "support/logger.h"

namespace launchweave::workflow {

enum ResultCode : int32_t {
  kNoError = 0,
  kUnknowError = 1,
  kFileNotExist = 2,
  kDiskFull = 3,
  kFailure = 4,
  kAbort = 5,
  kMd5Error = 6,
  kVolumeReadOnly = 7,
  kNoNetwork = 8,
  kCancelled = 9,
  kRunning = 10,
  kReboot = 11,
  kHaveInstalled = 12,
  kOtherInstalling = 13,
  kNewerInstalled = 14,
};

inline constexpr int kResultCodeCount = 15;
// The page's name of a code ("NoError", "UnknowError", ...); "" outside 0..14.
const char* ResultCodeName(int32_t code);

// Download HRESULT to result code; logs "TransferDownloadError HRESULT: %x".
int32_t TransferDownloadError(Logger* logger, platform::HRESULT hr);
// Whether the download function tries again after this HRESULT.
bool IsRetriedDownloadError(platform::HRESULT hr);
// Installer exit or return code to result code; logs "TransferInstallError HRESULT: %x".
int32_t TransferInstallError(Logger* logger, uint32_t code);

// After all attempts: Failure or FileNotExist becomes NoNetwork when the connection check to
// the URL fails.
int32_t RefineNetworkResult(int32_t code, const std::string& url,
                            const std::function<bool(const std::string&)>& check_connection);

}  // namespace launchweave::workflow
