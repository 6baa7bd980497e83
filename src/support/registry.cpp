#include "support/registry.h"

#include <limits>

#include "platform/little_endian.h"

namespace launchweave::registry {
namespace {

using platform::RegistryHive;
using platform::RegRoot;
using platform::RegView;

constexpr size_t kReadBufferBytes = 520;  // 260 UTF-16 code units
constexpr size_t kMaxEnumNameLength = 300;
constexpr size_t kMaxEnumDataBytes = 2000;

struct RootName {
  const char* long_name;
  const char* short_name;
  RegRoot root;
};

constexpr RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", RegRoot::kLocalMachine},
    {"HKEY_CURRENT_USER", "HKCU", RegRoot::kCurrentUser},
    {"HKEY_CURRENT_CONFIG", "HKCC", RegRoot::kCurrentConfig},
    {"HKEY_USERS", "HKU", RegRoot::kUsers},
    {"HKEY_CLASSES_ROOT", "HKCR", RegRoot::kClassesRoot},
    {"HKEY_DTN_DATA", "HKDD", RegRoot::kDynData},
};

RegView ViewFor(bool is64) { return is64 ? RegView::k64 : RegView::k32; }

bool IsTextType(uint32_t type) {
  return type == platform::kRegSz || type == platform::kRegExpandSz ||
         type == platform::kRegMultiSz;
}

}  // namespace

std::optional<std::string> ValueAsText(const platform::RegValue& value) {
  if (value.type == platform::kRegDword) {
    if (value.data.size() < 4) return std::nullopt;
    const uint32_t raw = platform::ReadLittleEndian<uint32_t>(value.data.data());
    return std::to_string(static_cast<int32_t>(raw));
  }
  return platform::RegDataAsString(value.data);
}

ParsedPath ParsePath(std::string_view path) {
  size_t slash = path.find('\\');
  std::string_view root_name = slash == std::string_view::npos ? path : path.substr(0, slash);
  ParsedPath parsed;
  parsed.key_path = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (const auto& entry : kRoots) {
    if (platform::EqualsIgnoreCase(root_name, entry.long_name) ||
        platform::EqualsIgnoreCase(root_name, entry.short_name)) {
      parsed.root = entry.root;
      return parsed;
    }
  }
  parsed.key_path = std::string(path);
  return parsed;
}

std::optional<std::string> ReadText(std::string_view path, std::string_view name) {
  return ReadText(path, name, kReadBufferBytes);
}

std::optional<std::string> ReadText(std::string_view path, std::string_view name,
                                    size_t max_bytes) {
  auto parsed = ParsePath(path);
  auto hive = RegistryHive::Default();
  if (!parsed.root || !hive) return std::nullopt;
  for (RegView view : {RegView::k64, RegView::k32}) {
    platform::RegValue value;
    if (hive->QueryValue(*parsed.root, parsed.key_path, view, name, &value) !=
        platform::kErrorSuccess) {
      continue;
    }
    if (value.data.size() > max_bytes) continue;
    if (auto text = ValueAsText(value)) return text;
  }
  return std::nullopt;
}

bool WriteText(std::string_view path, std::string_view name, std::string_view text, bool is64) {
  return WriteTyped(path, name, text, platform::kRegSz, is64);
}

bool WriteTyped(std::string_view path, std::string_view name, std::string_view text, uint32_t type,
                bool is64) {
  auto parsed = ParsePath(path);
  auto hive = RegistryHive::Default();
  if (!parsed.root || !hive) return false;
  std::vector<uint8_t> data;
  if (type == platform::kRegDword) {
    std::string s(text);
    if (s.empty()) return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t j = i; j < s.size(); ++j) {
      if (s[j] < '0' || s[j] > '9') return false;
    }
    if (s.size() - i > 11) return false;
    long long number = platform::ParseLeadingInteger(s);
    if (number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max()) {
      return false;
    }
    data = platform::RegDwordData(static_cast<uint32_t>(static_cast<int32_t>(number)));
  } else {
    data = platform::RegStringData(text);
  }
  return hive->SetValue(*parsed.root, parsed.key_path, ViewFor(is64), name, type, data) ==
         platform::kErrorSuccess;
}

bool DeleteKey(std::string_view path, bool is64) {
  auto parsed = ParsePath(path);
  auto hive = RegistryHive::Default();
  if (!parsed.root || !hive) return false;
  return hive->DeleteKey(*parsed.root, parsed.key_path, ViewFor(is64)) == platform::kErrorSuccess;
}

bool DeleteValue(std::string_view path, std::string_view name, bool is64) {
  auto parsed = ParsePath(path);
  auto hive = RegistryHive::Default();
  if (!parsed.root || !hive) return false;
  return hive->DeleteValue(*parsed.root, parsed.key_path, ViewFor(is64), name) ==
         platform::kErrorSuccess;
}

std::map<std::string, std::string, platform::Utf16Order> ReadAllValues(std::string_view path) {
  std::map<std::string, std::string, platform::Utf16Order> out;
  auto parsed = ParsePath(path);
  auto hive = RegistryHive::Default();
  if (!parsed.root || !hive) return out;
  std::vector<platform::RegValue> values;
  if (hive->EnumValues(*parsed.root, parsed.key_path, RegView::k32, &values) !=
      platform::kErrorSuccess) {
    return out;
  }
  for (const auto& value : values) {
    if (platform::Utf8ToUtf16(value.name).size() > kMaxEnumNameLength) continue;
    if (!IsTextType(value.type) || value.data.size() > kMaxEnumDataBytes) continue;
    out.emplace(value.name, platform::RegDataAsString(value.data));
  }
  return out;
}

std::string MajorVersion(std::string_view product_version) {
  return std::string(product_version.substr(0, product_version.find('.')));
}

std::string FrameworkKey(std::string_view product_id, std::string_view product_version) {
  return "HKEY_CURRENT_USER\\SOFTWARE\\Aldmere\\launchweave\\" + std::string(product_id) + "\\" +
         MajorVersion(product_version);
}

}  // namespace launchweave::registry
