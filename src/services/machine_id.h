// The machine identifier every service report carries, stable across runs and installers on one
// computer. Raw form: "P-" + a GUID-shaped body built from the smallest permanent address of a
// physical network card, or "V-" + a random GUID on a recognised virtual machine. Kept, sealed
// for the machine (platform/data_protection.h), in <common application data>/UniqueId/data.
// Reported only as its SHA-256 digest.
//
// Thread: computed once on the main thread while the context is built; afterwards only read.
// Nothing here logs except the page operation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launchweave {
class InstallContext;
class Logger;
}  // namespace launchweave

namespace launchweave::services {

// The entropy word bound to the stored identifier.
inline constexpr char kStoredIdEntropy[] = "quillid";
inline constexpr size_t kRawIdLength = 38;

// The system's model and manufacturer (DMI product_name and sys_vendor).
struct DmiIdentity {
  std::string model;
  std::string manufacturer;
};

// The hardware facts the identifier is made from, read from sysfs or given by tests.
struct MachineFacts {
  std::optional<DmiIdentity> identity;  // nullopt when unreadable: taken as a physical machine
  std::vector<std::string> addresses;   // "XX:XX:XX:XX:XX:XX", physical cards only
};

// Reads <sysfs_root>/class/dmi/id and <sysfs_root>/class/net. Loopback, virtual, USB and
// Bluetooth network devices are skipped. A card's permanent address comes from
// ETHTOOL_GPERMADDR (only for the real /sys), else from its current address; all-zero addresses
// are ignored.
MachineFacts ReadMachineFacts(const std::string& sysfs_root = "/sys");

// The permanent (burnt-in) address of a network interface through the ethtool ioctl, as
// "XX:XX:XX:XX:XX:XX"; nullopt when the interface has none or it is all zeros.
std::optional<std::string> PermanentAddress(const std::string& interface_name);
// "02:fc:00:00:00:01" -> "02:FC:00:00:00:01"; nullopt for anything but six non-zero bytes.
std::optional<std::string> ParseMac(const std::string& text);

// The exact model and manufacturer pairs of the virtual machines we recognise.
bool IsVirtualMachine(const DmiIdentity& identity);
// A resolved sysfs device path of a network interface that may contribute an address.
bool IsPhysicalNetworkDevice(const std::string& device_path);
// "00:1A:2B:3C:4D:5E" -> "001A2B3C-4D5E-001A-2B3C-4D5E001A2B3C": the address's letters and
// digits repeated into the GUID layout.
std::string BodyFromAddress(const std::string& address);

// <common application data>/UniqueId/data.
std::filesystem::path StoredIdPath();
// The stored identifier when the file opens on this machine; nullopt otherwise.
std::optional<std::string> ReadStoredId(const std::filesystem::path& file);
bool StoreId(const std::filesystem::path& file, const std::string& id);

// Computes the raw identifier from the facts and the store, without the process cache.
// False (id untouched) when no identifier can be had.
bool ComputeMachineIdFrom(const MachineFacts& facts, const std::filesystem::path& store_file,
                          std::string* id);
// The process-wide identifier: computed from this machine once, then returned from the cache.
bool ComputeMachineId(std::string* id);

// SHA-256 of the raw identifier, 64 lower-case hexadecimal digits; "" for an empty identifier.
std::string ReportedMachineId(const std::string& raw_id);

// "getMachineId": logs "EMGetMachineId"; with a result slot returns the reported identifier
// and logs "EMGetMachineId Result : %s".
std::string GetMachineIdForPage(InstallContext& context, Logger* logger, bool has_result_slot);

}  // namespace launchweave::services
