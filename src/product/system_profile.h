// The core data of every product-analytics event: the tracker's configuration (product, build,
// licence, hardware id) and facts about the machine, gathered once when the tracker is
// initialised; the trackData document that carries an event to the page; and the one-line
// summary of the core data for the tracker log.
//
// Thread safety: pure functions; the profile is built on the UI thread and only read after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "product/tracker_settings.h"

namespace launchweave::product {

// What the product layer passes to the tracker.
struct TrackerConfiguration {
  std::string product_name;
  std::string app_name;
  std::string build_number;
  std::string language;
  std::string license_id;
  std::string source_id;
  std::string license_key;
  int32_t license_type = -1;
  int32_t license_status = -1;
  std::string hwid;
  std::string email_address;
  std::string subscription_id;
  bool pirated = false;
};

// The machine facts the profile is made from.
struct ProfileFacts {
  int native_architecture = 9;  // PROCESSOR_ARCHITECTURE_*
  int processor_count = 1;
  std::optional<uint32_t> clock_mhz;                  // HKLM ...\CentralProcessor\0 "~MHz"
  std::optional<std::string> processor_name;          // "model name" of /proc/cpuinfo
  std::optional<std::string> processor_manufacturer;  // "vendor_id" of /proc/cpuinfo
  uint64_t physical_memory_bytes = 0;
  int build_number = 0;         // of the emulated Windows release
  std::optional<uint32_t> ubr;  // HKLM ...\Windows NT\CurrentVersion "UBR"
};

ProfileFacts ReadProfileFacts();

// Text fields are cut as fixed-size UTF-16 fields are: at most size - 1 characters.
struct SystemProfile {
  std::string product_name, app_name, build_number, language, license_id, source_id, license_key;
  int32_t license_type = -1;
  int32_t license_status = -1;
  std::string hwid, email_address, subscription_id;
  bool pirated = false;
  std::string operating_system, bitness, os_version, architecture, core_number, max_clock_speed,
      manufacturer_name, memory_size;
};

SystemProfile BuildSystemProfile(const TrackerConfiguration& configuration,
                                 const ProfileFacts& facts);

// Pieces of the profile, exposed for their tables of cases.
std::string BitnessName(int native_architecture);
// The 32-bit installer's own view of the processor (what GetSystemInfo tells a 32-bit program).
std::string ProcessArchitectureName(int native_architecture);
// Name, replaced by the manufacturer when that is neither empty nor one blank; GenuineIntel and
// AuthenticAMD get their short names; nothing gives "Unknown".
std::string ManufacturerName(const std::optional<std::string>& name,
                             const std::optional<std::string>& manufacturer);
// Total bytes in whole gibibytes, rounded to the nearest.
std::string MemorySizeText(uint64_t bytes);
std::string LicenseTypeName(int32_t type);
std::string LicenseStatusName(int32_t status);
std::string CutToField(const std::string& text, size_t size);

// Event data "k=v|k=v": pieces split at "|" (empty pieces dropped), each of exactly two non-empty
// parts around one "=". False (pairs untouched) for anything else; empty data is valid.
bool SplitEventData(const std::string& data,
                    std::vector<std::pair<std::string, std::string>>* pairs);

// The trackData document of one event (no escaping: values are written as they stand).
std::string BuildTrackData(const SystemProfile& profile, const TrackerSettings& settings,
                           const std::string& product_name, const std::string& event,
                           const std::string& event_data);

// "productId=<name>|productName=...|...|trackingEnvironment=..." for the tracker log.
std::string SummariseCoreData(const SystemProfile& profile, const TrackerSettings& settings,
                              const std::string& product_name);

}  // namespace launchweave::product
