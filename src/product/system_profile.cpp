/*
 * Gathers machine facts and turns them, with the tracker's configuration, into a SystemProfile,
 * then renders that profile as one event's trackData document or as a one-line log summary.
 * ReadProfileFacts takes processor count and memory from sysconf, processor name and vendor from
 * the first block of /proc/cpuinfo, and clock speed and update revision from the registry hive
 * when one exists. BuildSystemProfile cuts each text field to its UTF-16 field size and derives
 * names from the facts. SplitEventData both validates event data and feeds the eventData block of
 * BuildTrackData, and all strings are concatenated with no escaping.
 */
#include "product/system_profile.h"

#include <unistd.h>

#include <cmath>
#include <fstream>

#include "platform/registry_hive.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace launchweave::product {
namespace {

// Field sizes in UTF-16 units including the terminator, so 128 leaves 127 characters, 3 leaves 2
// and 321 leaves 320.
constexpr size_t kTextField = 128;
constexpr size_t kLanguageField = 3;
constexpr size_t kEmailField = 321;

// Reads a REG_DWORD under HKLM; a failed query, another type or fewer than four bytes gives
// nullopt, which the profile later shows as 0.
std::optional<uint32_t> ReadDword(platform::RegistryHive& hive, const char* key, const char* name) {
  platform::RegValue value;
  // HARDWARE is not redirected; SOFTWARE is read through the 32-bit program's view.
  if (hive.QueryValue(platform::RegRoot::kLocalMachine, key, platform::RegView::k32, name,
                      &value) != platform::kErrorSuccess ||
      value.type != platform::kRegDword || value.data.size() < 4) {
    return std::nullopt;
  }
  // Little-endian bytes; the top byte is widened to 32 bits first so the shift by 24 is done
  // unsigned.
  return value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
         (static_cast<uint32_t>(value.data[3]) << 24);
}

// Strips spaces and tabs at both ends; a line of only blanks gives an empty string.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Writes "key":"value" with no escaping, so quotes or backslashes inside value go out unchanged.
void TextEntry(std::string& out, const char* key, const std::string& value) {
  out += "\"";
  out += key;
  out += "\":\"";
  out += value;
  out += "\"";
}

// Writes "key":true or "key":false, unquoted.
void FlagEntry(std::string& out, const char* key, bool value) {
  out += "\"";
  out += key;
  out += "\":";
  out += value ? "true" : "false";
}

// Splits at separator and drops empty pieces: "|a=1||b=2|" gives "a=1" and "b=2", and empty text
// gives nothing.
std::vector<std::string> SplitDropEmpty(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The <= lets a last piece that ends at the text's end be taken; start then passes size and the
  // loop ends.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

ProfileFacts ReadProfileFacts() {
  ProfileFacts facts;
  facts.native_architecture = platform::NativeProcessorArchitecture();
  // sysconf reports -1 on failure, in which case one processor is assumed.
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  facts.processor_count = processors > 0 ? static_cast<int>(processors) : 1;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  // Memory stays 0 unless both the page count and the page size are known.
  if (pages > 0 && page_size > 0) {
    facts.physical_memory_bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  }
  facts.build_number = platform::GetWindowsRelease().build;
  // The first processor's block of /proc/cpuinfo.
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  // Reading stops at the first blank line, which ends the first processor's block, so later
  // processors never override its values; the unset checks keep the first match within the block.
  while (std::getline(cpuinfo, line) && !line.empty()) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    if (key == "model name" && !facts.processor_name) facts.processor_name = value;
    if (key == "vendor_id" && !facts.processor_manufacturer) facts.processor_manufacturer = value;
  }
  // Without a registry hive both values stay unset.
  if (auto hive = platform::RegistryHive::Default()) {
    facts.clock_mhz =
        ReadDword(*hive, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "~MHz");
    facts.ubr = ReadDword(*hive, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "UBR");
  }
  return facts;
}

// Maps the PROCESSOR_ARCHITECTURE value to bitness text; any unlisted value, x86 included, counts
// as 32.
std::string BitnessName(int native_architecture) {
  switch (native_architecture) {
    case 5:  // ARM
      return "ARM32";
    case 6:  // IA64
    case 9:  // AMD64
      return "64";
    case 12:  // ARM64
      return "ARM64";
    default:
      return "32";
  }
}

// Every listed 64-bit native architecture is reported as x86 here, while ARM stays ARM.
std::string ProcessArchitectureName(int native_architecture) {
  switch (native_architecture) {
    case 0:   // x86
    case 6:   // IA64 runs x86 programs
    case 9:   // WOW64
    case 12:  // x86 emulation on ARM64
      return "x86";
    case 5:
      return "ARM";
    default:
      return "Unknown";
  }
}

std::string ManufacturerName(const std::optional<std::string>& name,
                             const std::optional<std::string>& manufacturer) {
  // The manufacturer wins over the name unless it is empty or one blank; only the two vendor ids
  // are shortened, so a name of "GenuineIntel" with no manufacturer also becomes Intel.
  std::string result = name.value_or("");
  if (manufacturer && !manufacturer->empty() && *manufacturer != " ") result = *manufacturer;
  if (result == "GenuineIntel") return "Intel";
  if (result == "AuthenticAMD") return "AMD";
  if (result.empty()) return "Unknown";
  return result;
}

std::string MemorySizeText(uint64_t bytes) {
  // 1 GiB is 1 << 30 bytes and llround rounds halves away from zero, so 1.5 GiB gives 2GB and 7
  // GiB plus 900 MiB gives 8GB.
  const double gib = static_cast<double>(bytes) / static_cast<double>(1ULL << 30);
  return std::to_string(static_cast<uint64_t>(std::llround(gib))) + "GB";
}

std::string LicenseTypeName(int32_t type) {
  return type == -1 ? "LICENSE_TYPE_UNKNOWN" : std::to_string(type);
}

std::string LicenseStatusName(int32_t status) {
  return status == -1 ? "LICENSE_STATUS_UNKNOWN" : std::to_string(status);
}

// Counts UTF-16 units: text shorter than size units is returned unchanged, anything else is cut to
// size - 1 units.
std::string CutToField(const std::string& text, size_t size) {
  std::u16string units = platform::Utf8ToUtf16(text);
  if (units.size() < size) return text;
  units.resize(size - 1);
  // Never half a surrogate pair.
  if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  return platform::Utf16ToUtf8(units);
}

SystemProfile BuildSystemProfile(const TrackerConfiguration& c, const ProfileFacts& facts) {
  SystemProfile p;
  p.product_name = CutToField(c.product_name, kTextField);
  p.app_name = CutToField(c.app_name, kTextField);
  p.build_number = CutToField(c.build_number, kTextField);
  p.language = CutToField(c.language, kLanguageField);
  p.license_id = CutToField(c.license_id, kTextField);
  p.source_id = CutToField(c.source_id, kTextField);
  p.license_key = CutToField(c.license_key, kTextField);
  p.license_type = c.license_type;
  p.license_status = c.license_status;
  p.hwid = CutToField(c.hwid, kTextField);
  p.email_address = CutToField(c.email_address, kEmailField);
  p.subscription_id = CutToField(c.subscription_id, kTextField);
  p.pirated = c.pirated;
  p.operating_system = "Windows";
  p.bitness = BitnessName(facts.native_architecture);
  // The version is build.UBR, with 0 for an unset UBR, e.g. 22631.0.
  p.os_version = std::to_string(facts.build_number) + "." + std::to_string(facts.ubr.value_or(0));
  p.architecture = ProcessArchitectureName(facts.native_architecture);
  p.core_number = std::to_string(facts.processor_count);
  // A missing clock reading gives "0MHz".
  p.max_clock_speed = std::to_string(facts.clock_mhz.value_or(0)) + "MHz";
  p.manufacturer_name =
      CutToField(ManufacturerName(facts.processor_name, facts.processor_manufacturer), kTextField);
  p.memory_size = MemorySizeText(facts.physical_memory_bytes);
  return p;
}

// Parses into a local vector and assigns to pairs only on success, so a rejected string leaves the
// caller's pairs as they were.
bool SplitEventData(const std::string& data,
                    std::vector<std::pair<std::string, std::string>>* pairs) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const std::string& piece : SplitDropEmpty(data, '|')) {
    const size_t equals = piece.find('=');
    // Rejects a piece with no "=", an "=" at either end, or a second "="; "a==1" fails on the
    // second.
    if (equals == std::string::npos || equals == 0 || equals == piece.size() - 1 ||
        piece.find('=', equals + 1) != std::string::npos) {
      return false;
    }
    result.emplace_back(piece.substr(0, equals), piece.substr(equals + 1));
  }
  *pairs = std::move(result);
  return true;
}

std::string BuildTrackData(const SystemProfile& p, const TrackerSettings& settings,
                           const std::string& product_name, const std::string& event,
                           const std::string& event_data) {
  // Field order is fixed; the header fields are always written, and in coreData only licence type,
  // licence status and pirated are always present.
  std::string out = "{\n";
  TextEntry(out, "productId", product_name);
  out += ",\n";
  TextEntry(out, "eventName", event);
  out += ",\n";
  FlagEntry(out, "alertingEnabled", settings.alerting_enabled);
  out += ",\n";
  FlagEntry(out, "loggingEnabled", settings.logging_enabled);
  out += ",\n";
  TextEntry(out, "trackingEnvironment", settings.environment);
  out += ",\n\"coreData\": {\n";
  // Leaves empty profile values out entirely and puts ",\n" after each one written, which is why
  // pirated, written last, closes the block without a comma.
  auto optional_entry = [&out](const char* key, const std::string& value) {
    if (value.empty()) return;
    TextEntry(out, key, value);
    out += ",\n";
  };
  optional_entry("productName", p.product_name);
  optional_entry("appName", p.app_name);
  optional_entry("buildNumber", p.build_number);
  optional_entry("language", p.language);
  optional_entry("licenseId", p.license_id);
  optional_entry("sourceId", p.source_id);
  optional_entry("licenseKey", p.license_key);
  TextEntry(out, "licenseType", LicenseTypeName(p.license_type));
  out += ",\n";
  TextEntry(out, "licenseStatus", LicenseStatusName(p.license_status));
  out += ",\n";
  optional_entry("operatingSystem", p.operating_system);
  optional_entry("bitness", p.bitness);
  optional_entry("osVersion", p.os_version);
  optional_entry("hwid", p.hwid);
  optional_entry("emailaddress", p.email_address);
  optional_entry("subscriptionid", p.subscription_id);
  optional_entry("architecture", p.architecture);
  optional_entry("coreNumber", p.core_number);
  optional_entry("maxClockSpeed", p.max_clock_speed);
  optional_entry("manufacturerName", p.manufacturer_name);
  optional_entry("memorySize", p.memory_size);
  FlagEntry(out, "pirated", p.pirated);
  out += "\n},\n\"eventData\": {\n";
  std::vector<std::pair<std::string, std::string>> pairs;
  // The result is not checked: an invalid string leaves pairs empty, so the eventData block is
  // written empty.
  SplitEventData(event_data, &pairs);
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += ",\n";
    const auto& [key, value] = pairs[i];
    // A value starting with "[]" is a list: items after it are split at commas, empty ones dropped
    // and rejoined inside brackets, so "[]a,,b" becomes "[a,b]", while "x[]a" stays as it is. The
    // list is still written as a quoted string.
    if (value.compare(0, 2, "[]") == 0) {
      std::string list = "[";
      const auto items = SplitDropEmpty(value.substr(2), ',');
      for (size_t j = 0; j < items.size(); ++j) {
        if (j > 0) list += ",";
        list += items[j];
      }
      list += "]";
      TextEntry(out, key.c_str(), list);
    } else {
      TextEntry(out, key.c_str(), value);
    }
  }
  out += "}\n}\n";
  return out;
}

// Unlike the trackData document, every field is written even when empty ("language="), and the
// machine fields from architecture to memorySize are left out.
std::string SummariseCoreData(const SystemProfile& p, const TrackerSettings& settings,
                              const std::string& product_name) {
  std::string out = "productId=" + product_name;
  auto add = [&out](const char* name, const std::string& value) {
    out += "|";
    out += name;
    out += "=";
    out += value;
  };
  add("productName", p.product_name);
  add("appName", p.app_name);
  add("buildNumber", p.build_number);
  add("language", p.language);
  add("licenseId", p.license_id);
  add("sourceId", p.source_id);
  add("licenseKey", p.license_key);
  add("licenseType", LicenseTypeName(p.license_type));
  add("licenseStatus", LicenseStatusName(p.license_status));
  add("operatingSystem", p.operating_system);
  add("bitness", p.bitness);
  add("osVersion", p.os_version);
  add("hwid", p.hwid);
  add("emailaddress", p.email_address);
  add("subscriptionid", p.subscription_id);
  add("pirated", p.pirated ? "true" : "false");
  add("alertingEnabled", settings.alerting_enabled ? "true" : "false");
  add("loggingEnabled", settings.logging_enabled ? "true" : "false");
  add("trackingEnvironment", settings.environment);
  return out;
}

}  // namespace launchweave::product
