/*
 * Builds a hardware identifier from DMI attributes and network adapters read under a sysfs root,
 * and keeps the pieces as text values under one registry key of the current user.
 * ReadHardwareFacts gathers the facts. ComputeHardwareIdFrom turns them into four pieces, records
 * each one and joins them. HardwareIdFromText maps the joined text to Windows-1252 and hashes it
 * with MD5. NetworkPiece prefers a network piece already stored, so once written it stays fixed
 * across runs.
 */
#include "product/hardware_id.h"

#include <net/if.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/digest.h"
#include "platform/file_read.h"
#include "platform/registry_hive.h"
#include "platform/text.h"
#include "services/machine_id.h"

namespace launchweave::product {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxPieceChars = 260;
constexpr size_t kMaxAdapters = 30;
constexpr size_t kValueBufferBytes = 2048;
constexpr int kDeviceDisabled = 22;

// One trailing line feed is dropped. A missing or unreadable file gives no value.
std::optional<std::string> ReadAttribute(const fs::path& path) {
  std::string text;
  if (!platform::ReadWholeFile(path.string(), &text)) return std::nullopt;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

platform::RegRoot Root() { return platform::RegRoot::kCurrentUser; }
constexpr char kKeyPath[] = "Software\\Aldmere\\Tarvik";

// A REG_SZ value, stored without its terminating zero.
void WriteValue(const std::string& name, const std::string& text) {
  auto hive = platform::RegistryHive::Default();
  if (!hive) return;
  std::vector<uint8_t> data = platform::RegStringData(text);
  data.resize(data.size() - 2);
  hive->SetValue(Root(), kKeyPath, platform::RegView::k32, name, platform::kRegSz, data);
}

std::string ExpandEnvironment(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('%', i);
    if (open == std::string::npos) break;
    const size_t close = text.find('%', open + 1);
    // An unclosed % ends the scan, and the rest is copied as it is.
    if (close == std::string::npos) break;
    out += text.substr(i, open - i);
    const std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value != nullptr) {
      out += value;
      i = close + 1;
    } else {
      // An unknown variable stays as written, as ExpandEnvironmentStrings leaves it.
      out += text.substr(open, close - open);
      // Only "%NAME" has been copied, and the scan restarts at the closing %, so that % may open
      // the next variable. For example, "%NOPE%x" with NOPE unset comes out unchanged.
      i = close;
    }
  }
  out += text.substr(i);
  return out;
}

// A text value of the key: REG_SZ trimmed of blanks, tabs and line feeds, REG_EXPAND_SZ expanded.
std::optional<std::string> ReadValue(const std::string& name) {
  auto hive = platform::RegistryHive::Default();
  if (!hive) return std::nullopt;
  platform::RegValue value;
  if (hive->QueryValue(Root(), kKeyPath, platform::RegView::k32, name, &value) !=
          platform::kErrorSuccess ||
      value.data.size() > kValueBufferBytes) {
    return std::nullopt;
  }
  const std::string text = platform::RegDataAsString(value.data);
  // Expanded text is returned without trimming.
  if (value.type == platform::kRegExpandSz) return ExpandEnvironment(text);
  if (value.type != platform::kRegSz) return std::nullopt;
  const size_t first = text.find_first_not_of(" \t\n");
  // A value made only of blanks gives an empty string, not a missing value.
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

bool Counts(const std::string& piece) {
  // Length is counted in UTF-16 units, so a piece of 259 units counts and one of 260 does not.
  return !piece.empty() && platform::Utf8ToUtf16(piece).size() < kMaxPieceChars;
}

// Windows-1252 for the code points it has beyond Latin-1's.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char ToCp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  // Entry i stands for byte 0x80 + i, and zero entries match nothing. Any other code point outside
  // Latin-1 becomes '?'.
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] != 0 && kCp1252High[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

HardwareFacts ReadHardwareFacts(const std::string& sysfs_root) {
  HardwareFacts facts;
  const fs::path dmi = fs::path(sysfs_root) / "class" / "dmi" / "id";
  facts.system = {ReadAttribute(dmi / "sys_vendor"), ReadAttribute(dmi / "product_name")};
  facts.board = {ReadAttribute(dmi / "board_vendor"), ReadAttribute(dmi / "board_serial")};
  facts.bios = {ReadAttribute(dmi / "bios_vendor"), ReadAttribute(dmi / "product_serial")};

  const fs::path net = fs::path(sysfs_root) / "class" / "net";
  std::error_code ec;
  // Permanent addresses are looked up by interface name, which matches this tree only when the
  // root is the live /sys. Any other tree falls back to its address files.
  const bool real_devices = fs::equivalent(sysfs_root, "/sys", ec) && !ec;
  for (fs::directory_iterator it(net, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code resolve_error;
    const fs::path device = fs::canonical(it->path(), resolve_error);
    if (resolve_error || !services::IsPhysicalNetworkDevice(device.string())) continue;
    auto index = ReadAttribute(it->path() / "ifindex");
    if (!index || index->empty()) continue;
    NetworkAdapter adapter;
    adapter.index = static_cast<int32_t>(platform::ParseLeadingInteger(*index));
    const std::string name = it->path().filename().string();
    if (real_devices) adapter.mac = services::PermanentAddress(name);
    if (!adapter.mac) {
      if (auto current = ReadAttribute(it->path() / "address"))
        adapter.mac = services::ParseMac(*current);
    }
    auto flags = ReadAttribute(it->path() / "flags");
    // flags is hexadecimal. A device with no address and IFF_UP clear is marked disabled so that
    // NetworkPiece can look up an address stored under its index.
    const bool up = flags && (std::strtoul(flags->c_str(), nullptr, 16) & IFF_UP) != 0;
    if (!adapter.mac && !up) adapter.config_error = kDeviceDisabled;
    facts.adapters.push_back(adapter);
  }
  std::sort(facts.adapters.begin(), facts.adapters.end(),
            [](const NetworkAdapter& a, const NetworkAdapter& b) { return a.index < b.index; });
  // Sorting first makes the cap keep the 30 lowest indexes.
  if (facts.adapters.size() > kMaxAdapters) facts.adapters.resize(kMaxAdapters);
  return facts;
}

std::string PieceText(const DmiPiece& piece) {
  std::string text = piece.manufacturer.value_or("");
  if (piece.property) text += "|" + *piece.property;
  return text;
}

std::string NetworkPiece(const std::vector<NetworkAdapter>& adapters) {
  // A stored network piece wins over the adapters, so the piece is computed only until it is first
  // written.
  if (auto stored = ReadValue("HFNCv2"); stored && !stored->empty()) return *stored;
  std::map<int32_t, std::string> recorded;
  for (size_t i = 0; i < adapters.size() && i < kMaxAdapters; ++i) {
    const NetworkAdapter& adapter = adapters[i];
    std::string address;
    if (adapter.mac) {
      address = *adapter.mac;
    } else if (adapter.config_error == kDeviceDisabled) {
      address = ReadValue(std::to_string(adapter.index)).value_or("");
    }
    // Dots are removed. An address left empty records nothing for that index.
    address.erase(std::remove(address.begin(), address.end(), '.'), address.end());
    if (!address.empty()) recorded[adapter.index] = address;
  }
  std::string piece;
  // The map runs in ascending index order, and each pass overwrites HFNCv2. With addresses at
  // indexes 2 and 5, the piece is index 5's address and "cardnumber" ends as "5".
  for (const auto& [index, address] : recorded) {
    WriteValue("cardnumber", std::to_string(index));
    WriteValue(std::to_string(index), address);
    WriteValue("HFNCv2", address);
    piece = address;
  }
  return piece;
}

std::string HardwareIdText(const std::string& system, const std::string& board,
                           const std::string& bios, const std::string& network) {
  // The system piece has no leading separator, so when it does not count the text starts with "|".
  // An empty system and board "B|x" give "|B|x".
  std::string text = Counts(system) ? system : "";
  for (const std::string* piece : {&board, &bios, &network}) {
    if (Counts(*piece)) text += "|" + *piece;
  }
  return text;
}

std::string HardwareIdFromText(const std::string& text) {
  std::string ansi;
  const std::u16string units = platform::Utf8ToUtf16(text);
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t unit = units[i];
    // A high surrogate that is the last unit has no pair and falls through to ToCp1252, which
    // gives '?'.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
      ++i;  // a pair is one character outside the code page
      ansi.push_back('?');
      continue;
    }
    ansi.push_back(ToCp1252(unit));
  }
  // The result is the MD5 in upper-case hex with "V2" in front.
  return "V2" + platform::AsciiUpper(platform::Md5Hex(ansi));
}

std::string ComputeHardwareIdFrom(const HardwareFacts& facts) {
  const std::string system = PieceText(facts.system);
  const std::string board = PieceText(facts.board);
  const std::string bios = PieceText(facts.bios);
  const std::string network = NetworkPiece(facts.adapters);
  WriteValue("model", Counts(system) ? system : "");
  WriteValue("board", Counts(board) ? board : "");
  WriteValue("bios", Counts(bios) ? bios : "");
  WriteValue("networkcard", Counts(network) ? network : "");
  return HardwareIdFromText(HardwareIdText(system, board, bios, network));
}

bool ComputeHardwareId(std::string* id) {
  const HardwareFacts facts = ReadHardwareFacts();
  *id = ComputeHardwareIdFrom(facts);
  // id is set even when the result is false. False means no system fact and no adapter were found.
  return facts.system.manufacturer || facts.system.property || !facts.adapters.empty();
}

}  // namespace launchweave::product
