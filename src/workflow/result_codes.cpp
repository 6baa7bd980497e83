/*
 * Maps native outcomes onto the page's result codes: the name table serves ResultCodeName, two
 * switches translate download HRESULTs and installer codes, IsRetriedDownloadError picks the
 * HRESULTs the download tries again, and RefineNetworkResult turns a failure into NoNetwork after
 * a failed connection check.
 */
#include "workflow/result_codes.h"

#include <array>

namespace launchweave::workflow {
namespace {

using platform::HRESULT;
using platform::MakeHresult;

// A code indexes this array directly, so names must follow the enum's numeric order; the assert
// checks only the count, not the order.
constexpr std::array<const char*, kResultCodeCount> kNames = {
    "NoError", "UnknowError", "FileNotExist",   "DiskFull",        "Failure",
    "Abort",   "Md5Error",    "VolumeReadOnly", "NoNetwork",       "Cancelled",
    "Running", "Reboot",      "HaveInstalled",  "OtherInstalling", "NewerInstalled",
};
static_assert(kNames.size() == kNewerInstalled + 1, "one name per result code");

constexpr HRESULT kInetResourceNotFound = MakeHresult(0x800C0005);
constexpr HRESULT kInetObjectNotFound = MakeHresult(0x800C0006);
constexpr HRESULT kInetDownloadFailure = MakeHresult(0x800C0008);
constexpr HRESULT kInetConnectionTimeout = MakeHresult(0x800C000B);
constexpr HRESULT kDiskFullHresult = MakeHresult(0x80070070);

}  // namespace

const char* ResultCodeName(int32_t code) {
  // Codes outside 0..14, such as -1 or 15, give an empty name instead of reading past the array.
  if (code < 0 || code >= kResultCodeCount) return "";
  return kNames[static_cast<size_t>(code)];
}

int32_t TransferDownloadError(Logger* logger, HRESULT hr) {
  if (logger) logger->Debug("TransferDownloadError HRESULT: %x", static_cast<uint32_t>(hr));
  switch (hr) {
    case platform::S_OK:
      return kNoError;
    // S_FALSE is a success HRESULT but counts as a failed download here.
    case platform::S_FALSE:
    case kInetResourceNotFound:
    case kInetDownloadFailure:
    case kInetConnectionTimeout:
      return kFailure;
    case platform::E_ABORT:
      return kAbort;
    case kDiskFullHresult:
      return kDiskFull;
    case kInetObjectNotFound:
      return kFileNotExist;
    default:
      return kUnknowError;
  }
}

bool IsRetriedDownloadError(HRESULT hr) {
  // All but success, abort, full disk and a missing object are retried, including HRESULTs the
  // switch above maps to UnknowError.
  return hr != platform::S_OK && hr != platform::E_ABORT && hr != kDiskFullHresult &&
         hr != kInetObjectNotFound;
}

int32_t TransferInstallError(Logger* logger, uint32_t code) {
  if (logger) logger->Debug("TransferInstallError HRESULT: %x", code);
  switch (code) {
    case 0:
      return kNoError;
    case 1602:
      return kCancelled;
    case 1618:
      return kOtherInstalling;
    case 1641:
    case 3010:
      return kReboot;
    case 1603:
      return kFailure;
    default:
      return kUnknowError;
  }
}

int32_t RefineNetworkResult(int32_t code, const std::string& url,
                            const std::function<bool(const std::string&)>& check_connection) {
  // Other codes pass through without probing the connection; a null check_connection leaves
  // Failure and FileNotExist as they are.
  if (code != kFailure && code != kFileNotExist) return code;
  return check_connection && !check_connection(url) ? kNoNetwork : code;
}

}  // namespace launchweave::workflow
