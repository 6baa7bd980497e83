/*
 * Works out the raw machine identifier and its reported form. ReadMachineFacts gathers the DMI
 * model and manufacturer and the addresses of physical network cards from sysfs.
 * ComputeMachineIdFrom first reuses a sealed stored identifier of the right length. Otherwise it
 * makes a random "V-" identifier on a recognised virtual machine, which must be stored, or an
 * address-derived "P-" identifier, and tries to store it. ComputeMachineId runs that once per
 * process under a mutex and caches the result; ReportedMachineId and the page operation give out
 * only its SHA-256 digest.
 */
#include "services/machine_id.h"

#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/data_protection.h"
#include "platform/digest.h"
#include "platform/file_read.h"
#include "platform/guid.h"
#include "platform/little_endian.h"
#include "platform/private_files.h"
#include "platform/state_root.h"
#include "platform/text.h"
#include "support/install_context.h"
#include "support/logger.h"

namespace launchweave::services {
namespace {

namespace fs = std::filesystem;

// The byte count of an Ethernet address; PermanentAddress rejects permanent addresses of any other
// length.
constexpr size_t kMacLength = 6;
// The sysfs "type" value of a loopback interface; such interfaces are skipped.
constexpr int kArphrdLoopback = 772;

// Guards g_cached_id, which stays empty until a computation succeeds, so a failed attempt is
// retried on the next call.
std::mutex g_cache_mutex;
std::optional<std::string> g_cached_id;

// A sysfs attribute without its trailing newline; anything else (blanks included) is kept.
std::optional<std::string> ReadAttribute(const fs::path& path) {
  std::string text;
  if (!platform::ReadWholeFile(path.string(), &text)) return std::nullopt;
  // Only one trailing newline is removed, so a value with trailing spaces keeps them and does not
  // match the virtual machine signatures.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string FormatMac(const unsigned char* bytes) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return text;
}

bool IsZero(const unsigned char* bytes) {
  return std::all_of(bytes, bytes + kMacLength, [](unsigned char b) { return b == 0; });
}

}  // namespace

std::optional<std::string> PermanentAddress(const std::string& interface_name) {
  // The name plus its terminating zero must fit in ifr_name; the zero-initialised ifreq supplies
  // the zero after the copy.
  if (interface_name.size() >= IFNAMSIZ) return std::nullopt;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // struct ethtool_perm_addr ends in a flexible array: give it room for the longest address.
  constexpr size_t kMaxAddress = 32;
  // The zeroed buffer holds the ethtool header followed by room for up to 32 address bytes, which
  // the kernel fills in.
  alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + kMaxAddress] = {};
  ethtool_perm_addr header{};
  header.cmd = ETHTOOL_GPERMADDR;
  header.size = kMaxAddress;
  std::memcpy(buffer, &header, sizeof header);
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, interface_name.c_str(), interface_name.size());
  ifr.ifr_data = reinterpret_cast<char*>(buffer);
  int rc = ioctl(fd, SIOCETHTOOL, &ifr);
  close(fd);
  // The header is copied back out because the kernel rewrites its size field with the actual
  // address length.
  std::memcpy(&header, buffer, sizeof header);
  const unsigned char* bytes = buffer + sizeof(ethtool_perm_addr);
  // Fails on an ioctl error, on an address that is not 6 bytes long, or on all zeros.
  if (rc != 0 || header.size != kMacLength || IsZero(bytes)) return std::nullopt;
  return FormatMac(bytes);
}

std::optional<std::string> ParseMac(const std::string& text) {
  unsigned int parts[kMacLength];
  char tail = 0;
  // The trailing %c makes any extra text count as a seventh field, so "00:1A:2B:3C:4D:5Ex" returns
  // 7 and is rejected.
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &parts[0], &parts[1], &parts[2],
                  &parts[3], &parts[4], &parts[5], &tail) != 6) {
    return std::nullopt;
  }
  unsigned char bytes[kMacLength];
  for (size_t i = 0; i < kMacLength; ++i) bytes[i] = static_cast<unsigned char>(parts[i]);
  if (IsZero(bytes)) return std::nullopt;
  // Re-formatting gives upper-case, two-digit fields, so "0:1a:2b:3c:4d:5e" becomes
  // "00:1A:2B:3C:4D:5E".
  return FormatMac(bytes);
}

namespace {

std::vector<std::string> CollectAddresses(const std::string& sysfs_root) {
  std::vector<std::string> addresses;
  fs::path net = fs::path(sysfs_root) / "class" / "net";
  std::error_code ec;
  // The permanent address is queried only when the root is the live /sys, because the ioctl looks
  // up interfaces by name in the running kernel, not in the given tree. A comparison error counts
  // as not live.
  bool real_devices = fs::equivalent(sysfs_root, "/sys", ec) && !ec;
  for (fs::directory_iterator it(net, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code resolve_error;
    // Each class/net entry is resolved to its devices path, since the virtual, USB and Bluetooth
    // markers appear only there; entries that cannot be resolved are skipped.
    fs::path device = fs::canonical(it->path(), resolve_error);
    if (resolve_error || !IsPhysicalNetworkDevice(device.string())) continue;
    auto type = ReadAttribute(it->path() / "type");
    // A missing or unreadable type attribute does not exclude the card.
    if (type && platform::ParseLeadingInteger(*type) == kArphrdLoopback) continue;
    std::optional<std::string> address;
    if (real_devices) address = PermanentAddress(name);
    if (!address) {
      // Falls back to the current address when there is no permanent one or the tree is not the
      // live /sys.
      if (auto current = ReadAttribute(it->path() / "address")) address = ParseMac(*current);
    }
    if (address) addresses.push_back(*address);
  }
  return addresses;
}

}  // namespace

MachineFacts ReadMachineFacts(const std::string& sysfs_root) {
  MachineFacts facts;
  fs::path dmi = fs::path(sysfs_root) / "class" / "dmi" / "id";
  auto model = ReadAttribute(dmi / "product_name");
  auto manufacturer = ReadAttribute(dmi / "sys_vendor");
  // Identity is set only when both attributes are readable; otherwise it stays empty, and the
  // machine is treated as physical.
  if (model && manufacturer) facts.identity = DmiIdentity{*model, *manufacturer};
  facts.addresses = CollectAddresses(sysfs_root);
  return facts;
}

bool IsVirtualMachine(const DmiIdentity& identity) {
  static constexpr std::pair<const char*, const char*> kSignatures[] = {
      {"VirtualBox", "innotek GmbH"},
      {"VMware Virtual Platform", "VMware, Inc."},
      {"Virtual Machine", "Microsoft Corporation"},
  };
  for (const auto& [model, manufacturer] : kSignatures) {
    // Exact, case-sensitive comparison of both fields: "Microsoft Corporation " with a trailing
    // space does not match.
    if (identity.model == model && identity.manufacturer == manufacturer) return true;
  }
  return false;
}

bool IsPhysicalNetworkDevice(const std::string& device_path) {
  for (const char* marker : {"/virtual/", "/usb", "/bluetooth/"}) {
    if (device_path.find(marker) != std::string::npos) return false;
  }
  return true;
}

std::string BodyFromAddress(const std::string& address) {
  std::string symbols;
  for (char c : address) {
    if (std::isalnum(static_cast<unsigned char>(c))) symbols.push_back(c);
  }
  // Returning early avoids taking a modulo by zero below when the address has no letters or
  // digits.
  if (symbols.empty()) return {};
  std::string body;
  size_t next = 0;
  // Fills the 36-character GUID shape with dashes at 8, 13, 18 and 23 and cycles through the
  // symbols: 12 symbols fill the first 12 of the 32 slots, then wrap back to the first.
  for (size_t position = 0; position < 36; ++position) {
    if (position == 8 || position == 13 || position == 18 || position == 23) {
      body.push_back('-');
    } else {
      body.push_back(symbols[next]);
      next = (next + 1) % symbols.size();
    }
  }
  return body;
}

fs::path StoredIdPath() { return platform::CommonAppDataFolder() / "UniqueId" / "data"; }

std::optional<std::string> ReadStoredId(const fs::path& file) {
  std::string blob;
  if (!platform::ReadWholeFile(file.string(), &blob) || blob.empty()) return std::nullopt;
  auto plain = platform::UnprotectData(blob, kStoredIdEntropy);
  // UTF-16LE content must have an even byte count, so an odd count is treated as unreadable.
  if (!plain || plain->size() % 2 != 0) return std::nullopt;
  // The identifier is kept as UTF-16LE, as the design stores it.
  return platform::Utf16ToUtf8(platform::ReadUtf16Le(plain->data(), plain->size()));
}

bool StoreId(const fs::path& file, const std::string& id) {
  std::string plain;
  for (char16_t unit : platform::Utf8ToUtf16(id)) {
    // Each UTF-16 unit is written low byte first, the same little-endian layout that ReadStoredId
    // decodes.
    plain.push_back(static_cast<char>(unit & 0xFF));
    plain.push_back(static_cast<char>(unit >> 8));
  }
  auto blob = platform::ProtectData(plain, kStoredIdEntropy);
  if (!blob) return false;
  std::error_code ec;
  // The identifier is this account's: the file 0600, the folders we make 0700.
  platform::CreatePrivateFolders(file.parent_path());
  // Written beside and renamed into place, so a racing installer never reads half a file.
  fs::path partial = file;
  // The process id in the temporary name keeps two concurrent writers from sharing a partial file.
  partial += ".partial." + std::to_string(getpid());
  fs::remove(partial, ec);  // left by a killed run of a process with the same id
  if (!platform::CreatePrivateFile(partial)) return false;
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
      fs::remove(partial, ec);
      return false;
    }
    out.write(blob->data(), static_cast<std::streamsize>(blob->size()));
    out.close();
    if (!out) {
      fs::remove(partial, ec);
      return false;
    }
  }
  // The rename replaces any existing file in one step; on failure the partial file is removed and
  // false is returned.
  fs::rename(partial, file, ec);
  if (ec) {
    fs::remove(partial, ec);
    return false;
  }
  return true;
}

bool ComputeMachineIdFrom(const MachineFacts& facts, const fs::path& store_file, std::string* id) {
  auto stored = ReadStoredId(store_file);
  // The length is counted in UTF-16 units, so only a 38-unit value (prefix plus GUID shape) is
  // reused; anything else is recomputed and overwritten.
  if (stored && platform::Utf8ToUtf16(*stored).size() == kRawIdLength) {
    *id = *stored;
    return true;
  }
  if (facts.identity && IsVirtualMachine(*facts.identity)) {
    auto guid = platform::NewGuid();
    if (!guid) return false;
    std::string fresh = "V-" + *guid;
    // A random identifier cannot be reproduced, so failing to store it fails the whole computation
    // and leaves id unchanged.
    if (!StoreId(store_file, fresh)) return false;
    *id = fresh;
    return true;
  }
  if (facts.addresses.empty()) return false;
  // Compares as text, which matches byte order because every address has the same upper-case,
  // fixed-width form: "00:0B:..." sorts before "00:1A:...".
  std::string smallest = *std::min_element(facts.addresses.begin(), facts.addresses.end());
  std::string body = BodyFromAddress(smallest);
  if (body.empty()) return false;
  std::string fresh = "P-" + body;
  StoreId(store_file, fresh);  // the address gives the same identifier next time anyway
  *id = fresh;
  return true;
}

bool ComputeMachineId(std::string* id) {
  std::lock_guard lock(g_cache_mutex);
  if (!g_cached_id) {
    std::string computed;
    // Reads the live /sys and the real store path; a failure returns false without caching, and id
    // is left untouched.
    if (!ComputeMachineIdFrom(ReadMachineFacts(), StoredIdPath(), &computed)) return false;
    g_cached_id = computed;
  }
  *id = *g_cached_id;
  return true;
}

std::string ReportedMachineId(const std::string& raw_id) {
  if (raw_id.empty()) return {};
  // The digest is over the identifier's UTF-16 units cut to their low 8 bits (it is ASCII).
  std::string bytes;
  // For an ASCII identifier these bytes equal its UTF-8 bytes, so the digest matches the SHA-256
  // of the plain string.
  for (char16_t unit : platform::Utf8ToUtf16(raw_id)) bytes.push_back(static_cast<char>(unit));
  return platform::Sha256Hex(bytes);
}

std::string GetMachineIdForPage(InstallContext& context, Logger* logger, bool has_result_slot) {
  if (logger != nullptr) logger->Debug("EMGetMachineId");
  // Without a result slot nothing is computed or returned beyond the first log line.
  if (!has_result_slot) return {};
  std::string reported = ReportedMachineId(context.machine_id());
  if (logger != nullptr) logger->Debug("EMGetMachineId Result : %s", reported.c_str());
  return reported;
}

}  // namespace launchweave::services
