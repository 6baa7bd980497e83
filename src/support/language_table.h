// The installer's 108 languages (row number, two-letter page code, English name) and the mapping
// of Windows language identifiers to rows.
#pragma once

#include <string_view>

namespace launchweave {

struct LanguageRow {
  const char* code;  // the pages' code: "en", "jp", "tw", ...
  const char* name;  // reported to the services: "English", "Japanese", ...
};

inline constexpr int kLanguageCount = 108;

// nullptr outside 0..107.
const LanguageRow* LanguageAt(int index);
// Row of a code, compared exactly; 0 ("other") for anything else.
int LanguageIndexForCode(std::string_view code);
// Row of a Windows language identifier (only the low 16 bits count); 0 when not listed.
int LanguageIndexForLangId(int langid);

}  // namespace launchweave
