// The "\005SummaryInformation" stream of a compound file (an OLE property set with one
// section): the form a transform's summary is written and read in. Text is passed through as
// bytes in the stream's code page. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include "msi/platform_names.h"

namespace launchweave::msi {

// Property identifiers of the summary information.
inline constexpr uint32_t kPidCodepage = 1;
inline constexpr uint32_t kPidTitle = 2;
inline constexpr uint32_t kPidSubject = 3;
inline constexpr uint32_t kPidAuthor = 4;
inline constexpr uint32_t kPidKeywords = 5;
inline constexpr uint32_t kPidComments = 6;
inline constexpr uint32_t kPidTemplate = 7;
inline constexpr uint32_t kPidLastAuthor = 8;
inline constexpr uint32_t kPidRevNumber = 9;
inline constexpr uint32_t kPidCreateTime = 12;
inline constexpr uint32_t kPidLastSaveTime = 13;
inline constexpr uint32_t kPidPageCount = 14;
inline constexpr uint32_t kPidWordCount = 15;
inline constexpr uint32_t kPidCharCount = 16;
inline constexpr uint32_t kPidAppName = 18;
inline constexpr uint32_t kPidSecurity = 19;

struct FileTime {
  uint64_t value = 0;  // 100-ns intervals since 1601
  bool operator==(const FileTime&) const = default;
};

// An I2 (the code page), an I4, a text or a file time.
using SummaryValue = std::variant<int16_t, int32_t, std::string, FileTime>;
using SummaryProperties = std::map<uint32_t, SummaryValue>;

std::string EncodeSummary(const SummaryProperties& properties);
// nullopt for bytes that are not a property set.
std::optional<SummaryProperties> DecodeSummary(const std::string& bytes);

}  // namespace launchweave::msi
