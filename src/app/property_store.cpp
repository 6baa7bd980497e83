/*
 * Implements the locked property map and the numeric counters stored in it as decimal text. The
 * number setters and getters go through SetProperty and GetProperty, so each call takes the mutex
 * on its own.
 */
#include "app/property_store.h"

namespace launchweave {

void PropertyStore::SetProperty(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  properties_[name] = value;
}

std::string PropertyStore::GetProperty(const std::string& name) {
  std::lock_guard lock(mutex_);
  // operator[] inserts an empty value for an absent name, which is why this getter is not const.
  return properties_[name];
}

PropertyMap PropertyStore::Snapshot() const {
  std::lock_guard lock(mutex_);
  return properties_;
}

void PropertyStore::SetNumber(const std::string& name, uint32_t value) {
  SetProperty(name, std::to_string(value));
}

int32_t PropertyStore::GetNumber(const std::string& name) {
  // wcstol saturates at the 32-bit limits.
  long long value = platform::ParseLeadingInteger(GetProperty(name));
  // Clamps to the signed range: "4294967295" parses above INT32_MAX and reads back as 2147483647.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void PropertyStore::SetNumber64(const std::string& name, int64_t value) {
  SetProperty(name, std::to_string(value));
}

int64_t PropertyStore::GetNumber64(const std::string& name) {
  return platform::ParseLeadingInteger(GetProperty(name));
}

void PropertyStore::ResetProgress() {
  SetDownloadTotal(1);
  SetDownloadCurrent(0);
  SetInstallTotal(1);
  SetInstallCurrent(0);
}

void PropertyStore::SetZipProgress(uint32_t done, uint32_t total) {
  // Truncates toward zero: done 999 gives 99.9, stored as 99; done 5 gives 0.5, stored as 0.
  SetInstallCurrent(static_cast<uint32_t>(static_cast<double>(done) * 0.1));
  SetInstallTotal(total);
}

}  // namespace launchweave
