// The registry routines every subsystem uses: the path grammar ("HKLM\SOFTWARE\..." with long or
// short root names), read text (64-bit view, then 32-bit), write text or a typed value in a
// chosen view, delete a key, read all values of a key, and the framework key.
// None of them logs or throws; failure is false or "not found". Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry_hive.h"
#include "platform/text.h"

namespace launchweave::registry {

struct ParsedPath {
  std::optional<platform::RegRoot> root;  // nullopt: the root name is not known
  std::string key_path;
};

// Root name before the first backslash (any case, long or short form); the rest is the key
// path. Without a backslash the whole text is also the key path.
ParsedPath ParsePath(std::string_view path);

// A value's data as text: REG_DWORD as signed decimal, other types up to the first NUL (the
// first string of a multi-string); nullopt for a DWORD shorter than 4 bytes.
std::optional<std::string> ValueAsText(const platform::RegValue& value);

// The value as text: REG_DWORD as signed decimal, other types up to the first NUL. A value whose
// data does not fit 260 UTF-16 code units counts as not found in that view.
std::optional<std::string> ReadText(std::string_view path, std::string_view name);
// The same with another buffer: data longer than max_bytes counts as not found in that view.
std::optional<std::string> ReadText(std::string_view path, std::string_view name, size_t max_bytes);
bool WriteText(std::string_view path, std::string_view name, std::string_view text, bool is64);
// REG_DWORD takes a signed 32-bit decimal text (anything else fails without writing); other
// types store the text as a string of that type.
bool WriteTyped(std::string_view path, std::string_view name, std::string_view text, uint32_t type,
                bool is64);
bool DeleteKey(std::string_view path, bool is64);
bool DeleteValue(std::string_view path, std::string_view name, bool is64);
// Every text value of the key in the 32-bit view (names up to 300 characters, data up to 2000
// bytes), ordered by name; values of other types are left out.
std::map<std::string, std::string, platform::Utf16Order> ReadAllValues(std::string_view path);

// "HKEY_CURRENT_USER\SOFTWARE\Aldmere\launchweave\<product>\<major version>".
std::string FrameworkKey(std::string_view product_id, std::string_view product_version);
// The product version up to its first "." (all of it when there is none).
std::string MajorVersion(std::string_view product_version);

}  // namespace launchweave::registry
