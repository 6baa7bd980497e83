// The property map: named text values shared by the page, the operations and the worker threads.
// Ordered by name as UTF-16 code units; names are case-sensitive. Numbers are stored as decimal
// text. Every access holds the store's one mutex; readers get copies, never references.
//
// Thread safety: any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/text.h"

namespace launchweave {

using PropertyMap = std::map<std::string, std::string, platform::Utf16Order>;

class PropertyStore {
 public:
  void SetProperty(const std::string& name, const std::string& value);
  // An absent name is added with an empty value, and "" is returned.
  std::string GetProperty(const std::string& name);
  PropertyMap Snapshot() const;

  // Progress counters: "downloadTotal", "downloadCurrent", "installTotal", "installCurrent".
  // The download counters are byte counts and hold files of 4 GiB and more: they keep the full
  // 64-bit value (the same text as a 32-bit counter below 4 GiB).
  void SetDownloadTotal(int64_t value) { SetNumber64("downloadTotal", value); }
  void SetDownloadCurrent(int64_t value) { SetNumber64("downloadCurrent", value); }
  void SetInstallTotal(uint32_t value) { SetNumber("installTotal", value); }
  void SetInstallCurrent(uint32_t value) { SetNumber("installCurrent", value); }
  int64_t GetDownloadTotal() { return GetNumber64("downloadTotal"); }
  int64_t GetDownloadCurrent() { return GetNumber64("downloadCurrent"); }
  int32_t GetInstallTotal() { return GetNumber("installTotal"); }
  int32_t GetInstallCurrent() { return GetNumber("installCurrent"); }

  // downloadTotal = 1, downloadCurrent = 0, installTotal = 1, installCurrent = 0.
  void ResetProgress();
  // ZIP extraction progress: installCurrent = done * 0.1 (truncated), then installTotal = total.
  void SetZipProgress(uint32_t done, uint32_t total);

  // Sets a counter as "%lu" text; reads one as a signed decimal (wcstol-like, empty gives 0).
  void SetNumber(const std::string& name, uint32_t value);
  int32_t GetNumber(const std::string& name);
  void SetNumber64(const std::string& name, int64_t value);
  int64_t GetNumber64(const std::string& name);

 private:
  mutable std::mutex mutex_;
  PropertyMap properties_;
};

}  // namespace launchweave
