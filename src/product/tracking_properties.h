// The install tracking properties: 21 facts about the installation that every product-analytics
// event carries, some filled at start from the (emulated) system, the rest set by the page with
// setTrackingProperty; and the property string ("|key=value" for each non-empty field) appended
// to every event's data.
//
// Thread safety: the record belongs to the UI thread; the functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sysinfo.h"

namespace launchweave::product {

enum TrackingField : size_t {
  kInstallChannel,
  kProductBuildNumber,
  kInstallMsiFilename,
  kInstallApplication,
  kInstallLanguage,  // appended as install.language and product.language
  kInstallStubVersion,
  kInstallLicense,
  kInstallAnalytics,
  kUnusedField9,
  kUnusedField10,
  kDeviceBits,
  kDeviceOs,
  kDeviceOsVersion,
  kDeviceLang,
  kProductMajorVersion,
  kOfficeBits,
  kOfficeVersion,
  kInstallDownloadDuration,
  kInstallInstallDuration,
  kInstallDotnetUpdated,
  kInstallWebviewUpdated,
  kTrackingFieldCount
};

struct TrackingProperties {
  std::array<std::string, kTrackingFieldCount> fields;
  const std::string& operator[](TrackingField f) const { return fields[f]; }
  std::string& operator[](TrackingField f) { return fields[f]; }
};

// What the start values are computed from.
struct DeviceFacts {
  int native_architecture = 9;  // PROCESSOR_ARCHITECTURE_*
  platform::WindowsRelease release;
  // HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion": "CurrentMajorVersionNumber" (DWORD)
  // and "CurrentBuildNumber" (text); nullopt when the value is missing.
  std::optional<uint32_t> current_major_version_number;
  std::optional<std::string> current_build_number;
  int ui_language_id = 1033;
};

// Reads the facts of this machine. The fake machine's hive rarely holds the two version values:
// a missing one is taken from the emulated release, as Windows itself would have it.
DeviceFacts ReadDeviceFacts();

// "Windows 11", "Windows 10", "Windows 8" or "Other".
std::string DeviceOsName(const DeviceFacts& facts);
TrackingProperties DefaultTrackingProperties(const DeviceFacts& facts);

// The property string: "|" + key + "=" + value for every non-empty field, in the reporting order
// (office.bits and office.version before product.major-version). Never empty: the application
// name and stub version are always there.
std::string BuildTrackingString(const TrackingProperties& properties);

// Sets the field of a setTrackingProperty index and returns the name its log line gives the
// field ("EMSetTrackingProperty <name>: <value>"); nullptr for an index that names no field,
// which changes nothing.
const char* SetTrackingProperty(TrackingProperties& properties, int32_t index,
                                const std::string& value);

// The event data trackingByAnalyticsSDK hands on: the page's data followed by the property
// string, or the property string without its leading "|" when the page gave none.
std::string CompleteEventData(const std::string& data, const std::string& tracking_string);

inline constexpr char kCompletedEvent[] = "install.completed";
// The closing event's status: CNX after a normal run, NOK when an exception escaped it.
std::string ClosingStatusText(bool crashed);

}  // namespace launchweave::product
