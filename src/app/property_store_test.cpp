/*
 * Exercises the property store: insertion of absent names, UTF-16 name order with case kept,
 * counter text and clamping, ZIP progress truncation, leading-integer parsing, and use from four
 * threads at once.
 */
#include "app/property_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace launchweave {
namespace {

TEST(PropertyStore, AbsentNamesAreAddedEmpty) {
  PropertyStore store;
  EXPECT_EQ(store.GetProperty("missing"), "");
  EXPECT_EQ(store.Snapshot().count("missing"), 1u);
}

TEST(PropertyStore, OrdersNamesAsUtf16AndKeepsCase) {
  PropertyStore store;
  store.SetProperty("lang", "en");
  store.SetProperty("Lang", "x");
  store.SetProperty("OSBitNotSupport", "true");
  std::vector<std::string> names;
  for (const auto& [name, value] : store.Snapshot()) names.push_back(name);
  // Uppercase letters sort before lowercase ones in UTF-16 order, so "Lang" and "OSBitNotSupport"
  // come before "lang".
  EXPECT_EQ(names, (std::vector<std::string>{"Lang", "OSBitNotSupport", "lang"}));
}

TEST(PropertyStore, CountersAndZipProgress) {
  PropertyStore store;
  store.ResetProgress();
  EXPECT_EQ(store.GetProperty("downloadTotal"), "1");
  EXPECT_EQ(store.GetProperty("installCurrent"), "0");
  // Download counters are byte counts: the same text as ever below 4 GiB, the true value beyond.
  for (int64_t bytes : {int64_t{4294967295}, int64_t{4831838208}}) {
    // The second value is above 2^32, so it needs the full 64-bit counter to round-trip.
    store.SetDownloadTotal(bytes);
    store.SetDownloadCurrent(bytes - 1);
    EXPECT_EQ(store.GetProperty("downloadTotal"), std::to_string(bytes));
    EXPECT_EQ(store.GetDownloadTotal(), bytes);
    EXPECT_EQ(store.GetDownloadCurrent(), bytes - 1);
  }
  store.SetInstallTotal(4294967295u);
  EXPECT_EQ(store.GetProperty("installTotal"), "4294967295");
  EXPECT_EQ(store.GetInstallTotal(), INT32_MAX);  // read back as a signed number
  struct Case {
    uint32_t done;
    const char* current;
  };
  // With a total of 1000, done 999, 5 and 10 give 99, 0 and 1 after the tenth is truncated.
  for (const Case& c : {Case{999, "99"}, Case{5, "0"}, Case{10, "1"}}) {
    store.SetZipProgress(c.done, 1000);
    EXPECT_EQ(store.GetProperty("installCurrent"), c.current);
    EXPECT_EQ(store.GetProperty("installTotal"), "1000");
  }
  store.SetProperty("installCurrent", "  12abc");
  // Leading spaces are skipped and parsing stops at the first non-digit, giving 12.
  EXPECT_EQ(store.GetInstallCurrent(), 12);
  store.SetProperty("installCurrent", "");
  EXPECT_EQ(store.GetInstallCurrent(), 0);
}

TEST(PropertyStore, ConcurrentWritersAndReaders) {
  PropertyStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (uint32_t i = 0; i < 2000; ++i) {
        store.SetNumber("counter" + std::to_string(t), i);
        store.GetProperty("counter" + std::to_string((t + 1) % 4));
        store.Snapshot();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread's last write is 1999, so every counter ends there whatever the interleaving.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(store.GetNumber("counter" + std::to_string(t)), 1999);
}

}  // namespace
}  // namespace launchweave
