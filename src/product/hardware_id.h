// The hardware id of the product-analytics core data: "V2" and the MD5 digest (32 upper-case
// hexadecimal digits) of "system|board|bios|network", where each piece is a manufacturer and a
// model or serial number from DMI, and the network piece is the address of a physical network
// card, remembered under HKCU "Software\Aldmere\Tarvik" ("HFNCv2") so the id survives a change of
// cards. The pieces are also written there ("model", "board", "bios", "networkcard").
//
// Thread safety: any thread, but meant for the UI thread at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace launchweave::product {

inline constexpr char kHardwareIdKey[] = "HKEY_CURRENT_USER\\Software\\Aldmere\\Tarvik";

// One class of DMI facts: a manufacturer and the wanted property; nullopt when not readable.
struct DmiPiece {
  std::optional<std::string> manufacturer;
  std::optional<std::string> property;
};

struct NetworkAdapter {
  int32_t index = 0;               // the interface index
  std::optional<std::string> mac;  // "XX:XX:XX:XX:XX:XX"
  int config_error = 0;            // 22: the device is disabled
};

struct HardwareFacts {
  DmiPiece system;                       // sys_vendor | product_name
  DmiPiece board;                        // board_vendor | board_serial
  DmiPiece bios;                         // bios_vendor | product_serial
  std::vector<NetworkAdapter> adapters;  // physical cards only, by index
};

// DMI from <sysfs_root>/class/dmi/id (serial numbers are readable by root only), cards from
// <sysfs_root>/class/net: physical devices only, permanent addresses where the real /sys gives
// them; a card that is down and has no address counts as disabled.
HardwareFacts ReadHardwareFacts(const std::string& sysfs_root = "/sys");

// "Manufacturer|Property" as far as each is known; "" when neither is.
std::string PieceText(const DmiPiece& piece);

// The network piece: "HFNCv2" when it holds text, otherwise the highest-index card's address
// (full stops removed; a disabled card's address from the value named by its index), storing
// "cardnumber", one value per card and "HFNCv2". "" when no card has an address.
std::string NetworkPiece(const std::vector<NetworkAdapter>& adapters);

// The id text's pieces joined: each counts when it is not empty and shorter than 260 characters.
std::string HardwareIdText(const std::string& system, const std::string& board,
                           const std::string& bios, const std::string& network);

// "V2" + MD5 of the text in the ANSI code page (Windows-1252 here; characters it lacks become
// "?"), 34 characters.
std::string HardwareIdFromText(const std::string& text);

// Computes the id from facts and the registry and writes the pieces' values.
std::string ComputeHardwareIdFrom(const HardwareFacts& facts);
// The same from this machine; false when nothing could be gathered (the id is still set).
bool ComputeHardwareId(std::string* id);

}  // namespace launchweave::product
