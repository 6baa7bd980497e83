// What a removal leaves in place because another installed product holds it too: files, registry
// values, .ini entries and parts of environment variables. Two products hold the same item when
// ItemKey gives the same text for both; every check of "does someone else hold this" goes through
// it. Any thread; one thread per object.
#pragma once

#include <set>
#include <string>

#include "msi/install_record.h"
#include "msi/platform_names.h"

namespace launchweave::msi {

// The identity of an item across products. Registry keys and value names, .ini sections and
// keys and environment variable names compare without regard to case (as on Windows); paths,
// .ini values and environment parts compare exactly. A system variable is not a user's one.
std::string ItemKey(const std::string& file);
std::string ItemKey(const RecordedValue& value);
std::string ItemKey(const RecordedIniEntry& entry);
std::string ItemKey(const RecordedEnvironment& part);

class KeptItems {
 public:
  // Everything the record holds, permanent files included.
  void Add(const InstallRecord& record);

  template <typename Item>
  bool Holds(const Item& item) const {
    return keys_.count(ItemKey(item)) != 0;
  }

 private:
  std::set<std::string> keys_;
};

// What the other installed products (all but those named in skip) hold.
KeptItems ItemsOfOthers(const std::set<std::string>& skip);

}  // namespace launchweave::msi
