// Changes to .ini files as the IniFile and RemoveIniFile tables describe them, on the file's
// text: sections and keys match without regard to case; line endings are kept. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include "msi/platform_names.h"

namespace launchweave::msi {

// IniFile actions.
inline constexpr int kIniAddLine = 0;     // set the key
inline constexpr int kIniCreateLine = 1;  // set the key only when it is not there
inline constexpr int kIniRemoveLine = 2;  // remove the key
inline constexpr int kIniAddTag = 3;      // add value to the key's comma-separated list
inline constexpr int kIniRemoveTag = 4;   // remove value from that list

std::string EditIni(std::string_view text, const std::string& section, const std::string& key,
                    const std::string& value, int action);

// Takes back what an install's action put in: the key when it still holds value, or the tag.
// A section left without keys goes too.
std::string RevertIni(std::string_view text, const std::string& section, const std::string& key,
                      const std::string& value, int action);

// The key's value; "" when absent.
std::string IniValue(std::string_view text, const std::string& section, const std::string& key);

// Whether the text holds no key at all (only blanks, comments or empty sections).
bool IniHasNoKeys(std::string_view text);

}  // namespace launchweave::msi
