#include "msi/kept_items.h"

#include "platform/text.h"

namespace launchweave::msi {

// Each kind has its own first character, so that a file path never equals a value's key.
std::string ItemKey(const std::string& file) { return "f|" + file; }

std::string ItemKey(const RecordedValue& value) {
  return "v|" + std::to_string(static_cast<int>(value.key.root)) + "|" +
         std::to_string(static_cast<int>(value.key.view)) + "|" + AsciiLower(value.key.key) + "|" +
         AsciiLower(value.name);
}

std::string ItemKey(const RecordedIniEntry& entry) {
  return "i|" + entry.path + "|" + AsciiLower(entry.section) + "|" + AsciiLower(entry.key) + "|" +
         entry.value;
}

std::string ItemKey(const RecordedEnvironment& part) {
  // Built by appending: GCC 12 at -O3 warns (-Wrestrict) on literal + temporary.
  std::string key = part.system ? "e*|" : "e|";
  key += AsciiLower(part.name);
  key += '|';
  key += part.part;
  return key;
}

void KeptItems::Add(const InstallRecord& record) {
  for (const auto& file : record.files) keys_.insert(ItemKey(file));
  for (const auto& file : record.permanent_files) keys_.insert(ItemKey(file));
  for (const auto& value : record.values) keys_.insert(ItemKey(value));
  for (const auto& entry : record.ini_entries) keys_.insert(ItemKey(entry));
  for (const auto& part : record.environment) keys_.insert(ItemKey(part));
}

KeptItems ItemsOfOthers(const std::set<std::string>& skip) {
  KeptItems kept;
  for (const auto& record : LoadAllRecords()) {
    if (skip.count(record.product_code) == 0) kept.Add(record);
  }
  return kept;
}

}  // namespace launchweave::msi
