/*
 * Checks KeptItems.Holds against one other product's record per case. Each case fills a record
 * with one item, asks about an item a removal would take, and states whether it must be kept. The
 * loop first checks that an empty KeptItems holds nothing, then adds the record and compares.
 * Together the cases fix which fields of ItemKey compare exactly, which ignore case and which are
 * left out.
 */
#include "msi/kept_items.h"

#include <gtest/gtest.h>

#include <functional>

namespace launchweave::msi {
namespace {

// Another product holds one item; a removal asks about one of its own.
struct Case {
  const char* what;
  // Fills the other product's record with the one item it holds.
  std::function<void(InstallRecord*)> other_holds;
  // Asks whether the removal must keep one of its own items.
  std::function<bool(const KeptItems&)> removal_keeps;
  bool kept;
};

// Builds a value from its root, view, key path and name.
RecordedValue Value(RegRoot root, RegView view, const char* key, const char* name) {
  return {{root, view, key}, name};
}

TEST(KeptItems, AnItemIsKeptOnlyWhenAnotherProductHoldsTheSameOne) {
  const auto lm = RegRoot::kLocalMachine;
  const auto cu = RegRoot::kCurrentUser;
  const auto v64 = RegView::k64;
  const auto v32 = RegView::k32;
  const char* kKey = "SOFTWARE\\Brelloc\\Shared";
  const Case cases[] = {
      // Environment parts: the other product's own part of PATH stays, ours goes.
      {"the same PATH part",
       [](InstallRecord* r) {
         r->environment = {{true, "PATH", "/opt/q"}};
       },
       [](const KeptItems& k) {
         return k.Holds(RecordedEnvironment{true, "PATH", "/opt/q"});
       },
       true},
      {"a variable's name in another case",
       [](InstallRecord* r) {
         r->environment = {{true, "Path", "/opt/q"}};
       },
       [](const KeptItems& k) {
         return k.Holds(RecordedEnvironment{true, "PATH", "/opt/q"});
       },
       true},
      {"another part of the same variable",
       [](InstallRecord* r) {
         r->environment = {{true, "PATH", "/opt/other"}};
       },
       [](const KeptItems& k) {
         return k.Holds(RecordedEnvironment{true, "PATH", "/opt/q"});
       },
       false},
      {"a part in another case",
       [](InstallRecord* r) {
         r->environment = {{true, "PATH", "/opt/Q"}};
       },
       [](const KeptItems& k) {
         return k.Holds(RecordedEnvironment{true, "PATH", "/opt/q"});
       },
       false},
      {"the user's variable, not the system's",
       [](InstallRecord* r) {
         r->environment = {{false, "PATH", "/opt/q"}};
       },
       [](const KeptItems& k) {
         return k.Holds(RecordedEnvironment{true, "PATH", "/opt/q"});
       },
       false},
      {"a whole value and the same text as a part",
       [](InstallRecord* r) {
         // The fourth field differs from the asked item's but is not part of ItemKey, which uses
         // only system, name and part, so the item is still held.
         r->environment = {{false, "QM_HOME", "/opt/q", true}};
       },
       [](const KeptItems& k) {
         return k.Holds(RecordedEnvironment{false, "QM_HOME", "/opt/q", false});
       },
       true},
      // Files: paths compare exactly; permanent files are held too.
      {"the same file", [](InstallRecord* r) { r->files = {"/opt/q/zlib1.dll"}; },
       [](const KeptItems& k) { return k.Holds(std::string("/opt/q/zlib1.dll")); }, true},
      {"a permanent file", [](InstallRecord* r) { r->permanent_files = {"/opt/q/zlib1.dll"}; },
       [](const KeptItems& k) { return k.Holds(std::string("/opt/q/zlib1.dll")); }, true},
      {"a file in another case", [](InstallRecord* r) { r->files = {"/opt/q/ZLIB1.dll"}; },
       [](const KeptItems& k) { return k.Holds(std::string("/opt/q/zlib1.dll")); }, false},
      {"a file path that is a value's key elsewhere",
       [kKey](InstallRecord* r) { r->values = {Value(lm, v64, kKey, "")}; },
       [kKey](const KeptItems& k) { return k.Holds(std::string(kKey)); }, false},
      // Registry values: keys and names without regard to case; root and view must match.
      {"the same value",
       [kKey](InstallRecord* r) { r->values = {Value(lm, v64, kKey, "Version")}; },
       [kKey](const KeptItems& k) { return k.Holds(Value(lm, v64, kKey, "Version")); }, true},
      {"a value's key and name in another case",
       [](InstallRecord* r) {
         r->values = {Value(lm, v64, "software\\brelloc\\SHARED", "version")};
       },
       [kKey](const KeptItems& k) { return k.Holds(Value(lm, v64, kKey, "Version")); }, true},
      {"the value in the other registry view",
       [kKey](InstallRecord* r) { r->values = {Value(lm, v32, kKey, "Version")}; },
       [kKey](const KeptItems& k) { return k.Holds(Value(lm, v64, kKey, "Version")); }, false},
      {"the value under the user's root",
       [kKey](InstallRecord* r) { r->values = {Value(cu, v64, kKey, "Version")}; },
       [kKey](const KeptItems& k) { return k.Holds(Value(lm, v64, kKey, "Version")); }, false},
      // .ini entries: section and key without regard to case, the value exactly.
      {"the same .ini entry",
       [](InstallRecord* r) {
         // The last field differs from the asked entry's, but ItemKey uses only path, section, key
         // and value.
         r->ini_entries = {{"/etc/q.ini", "Maps", "Tiles", "on", 0}};
       },
       [](const KeptItems& k) {
         return k.Holds(RecordedIniEntry{"/etc/q.ini", "maps", "TILES", "on", 1});
       },
       true},
      {"another value of the .ini key",
       [](InstallRecord* r) {
         r->ini_entries = {{"/etc/q.ini", "Maps", "Tiles", "off", 0}};
       },
       [](const KeptItems& k) {
         return k.Holds(RecordedIniEntry{"/etc/q.ini", "Maps", "Tiles", "on", 0});
       },
       false},
      {"the entry in another .ini file",
       [](InstallRecord* r) {
         r->ini_entries = {{"/etc/r.ini", "Maps", "Tiles", "on", 0}};
       },
       [](const KeptItems& k) {
         return k.Holds(RecordedIniEntry{"/etc/q.ini", "Maps", "Tiles", "on", 0});
       },
       false},
  };
  for (const auto& c : cases) {
    InstallRecord other;
    c.other_holds(&other);
    KeptItems kept;
    // An empty set must hold nothing, so a true result later can only come from the added record.
    EXPECT_FALSE(c.removal_keeps(kept)) << c.what << ": held before any product was added";
    kept.Add(other);
    EXPECT_EQ(c.removal_keeps(kept), c.kept) << c.what;
  }
}

}  // namespace
}  // namespace launchweave::msi
