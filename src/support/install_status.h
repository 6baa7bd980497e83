// The install statuses: the run's outcome as the page sets it ("setInstallStatus"), as the
// install context keeps it under the framework key, and as the analytics reports name it. The
// page's Config_Status uses the same numbers. One table; a test walks it.
//
// Thread safety: constants.
#pragma once

#include <cstdint>

namespace launchweave {

enum InstallStatus : int32_t {
  kStatusStarted = 0,
  kStatusCompleted = 1,
  kStatusError = 2,
  kStatusCanceled = 3,
  kStatusEnvironmentNotSupported = 4,  // also the status a run starts with
  kStatusDownloaded = 5,
  kStatusStubFailed = 6,
};

// A maintenance run reports completed, error or canceled above its base.
inline constexpr int32_t kStatusModifyBase = 70;
inline constexpr int32_t kStatusRepairBase = 80;
inline constexpr int32_t kStatusRemoveBase = 90;

struct InstallStatusRow {
  int32_t code;
  const char* name;  // the installer service's name of the status
};

inline constexpr InstallStatusRow kInstallStatuses[] = {
    {kStatusStarted, "started"},
    {kStatusCompleted, "completed"},
    {kStatusError, "error occurred"},
    {kStatusCanceled, "canceled"},
    {kStatusEnvironmentNotSupported, "environment not supported"},
    {kStatusDownloaded, "downloaded"},
    {kStatusStubFailed, "stub failed"},
    {kStatusModifyBase + kStatusCompleted, "modify completed"},
    {kStatusModifyBase + kStatusError, "modify error occurred"},
    {kStatusModifyBase + kStatusCanceled, "modify canceled"},
    {kStatusRepairBase + kStatusCompleted, "repair completed"},
    {kStatusRepairBase + kStatusError, "repair error occurred"},
    {kStatusRepairBase + kStatusCanceled, "repair canceled"},
    {kStatusRemoveBase + kStatusCompleted, "remove completed"},
    {kStatusRemoveBase + kStatusError, "remove error occurred"},
    {kStatusRemoveBase + kStatusCanceled, "remove canceled"},
};

// The service's name of a status; "" for a code without one.
inline const char* InstallStatusName(int32_t code) {
  for (const InstallStatusRow& row : kInstallStatuses) {
    if (row.code == code) return row.name;
  }
  return "";
}

}  // namespace launchweave
