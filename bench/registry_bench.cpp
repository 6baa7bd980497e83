// Registry reads in-process: RegistryHive::QueryValue on a value five keys deep, against the
// floor of the same lookups done with statements prepared once on a raw SQLite connection
// (key by key, then the value), in one read transaction and statement by statement. All read
// the same hive file, made fresh by the benchmark.
// Run through bench/registry_bench.sh, which prints the medians, the ratio and a JSON row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry_hive.h"

namespace {

using launchweave::platform::RegistryHive;
using launchweave::platform::RegRoot;
using launchweave::platform::RegValue;
using launchweave::platform::RegView;

constexpr char kKey[] = "SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24";

const std::string& HiveFile() {
  static const std::string file = [] {
    char pattern[] = "/tmp/lwregbenchXXXXXX";
    std::string folder = mkdtemp(pattern);
    std::string path = folder + "/registry.db";
    auto hive = RegistryHive::Open(path, nullptr);
    // Siblings at every level, so that lookups search real indexes.
    for (int i = 0; i < 50; ++i) {
      std::string sibling = "SOFTWARE\\Vendor" + std::to_string(i) + "\\Product\\Key";
      hive->SetValue(RegRoot::kCurrentUser, sibling, RegView::k64, "v",
                     launchweave::platform::kRegSz, launchweave::platform::RegStringData("x"));
      hive->SetValue(RegRoot::kCurrentUser, kKey, RegView::k64, "value" + std::to_string(i),
                     launchweave::platform::kRegSz, launchweave::platform::RegStringData("y"));
    }
    hive->SetValue(RegRoot::kCurrentUser, kKey, RegView::k64, "installed_version",
                   launchweave::platform::kRegSz, launchweave::platform::RegStringData("24.1.0"));
    return path;
  }();
  return file;
}

void HiveQueryValue(benchmark::State& state) {
  auto hive = RegistryHive::Open(HiveFile(), nullptr);
  RegValue value;
  for (auto _ : state) {
    if (hive->QueryValue(RegRoot::kCurrentUser, kKey, RegView::k64, "installed_version", &value) !=
        0) {
      state.SkipWithError("value not found");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HiveQueryValue);

// The floor: the lookups with statements prepared once; one_transaction holds one read
// transaction around each read, as the hive does.
void PreparedLookups(benchmark::State& state, bool one_transaction) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(HiveFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE parent = ?1 AND lname = ?2", -1, &find,
                     nullptr);
  sqlite3_prepare_v2(db, "SELECT name, type, data FROM vals WHERE key = ?1 AND lname = ?2", -1,
                     &query, nullptr);
  const std::vector<std::string> parts = {"hkey_current_user", "software", "aldmere",
                                          "launchweave",       "quillmap", "24"};
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  RegValue value;
  for (auto _ : state) {
    if (one_transaction) {
      sqlite3_step(begin);
      sqlite3_reset(begin);
    }
    int64_t id = 0;
    for (const auto& part : parts) {
      sqlite3_bind_int64(find, 1, id);
      sqlite3_bind_text(find, 2, part.data(), static_cast<int>(part.size()), SQLITE_STATIC);
      if (sqlite3_step(find) != SQLITE_ROW) {
        state.SkipWithError("key not found");
        break;
      }
      id = sqlite3_column_int64(find, 0);
      sqlite3_reset(find);
    }
    sqlite3_bind_int64(query, 1, id);
    sqlite3_bind_text(query, 2, "installed_version", -1, SQLITE_STATIC);
    if (sqlite3_step(query) != SQLITE_ROW) {
      state.SkipWithError("value not found");
      break;
    }
    value.name = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    value.type = static_cast<uint32_t>(sqlite3_column_int64(query, 1));
    auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(query, 2));
    value.data.assign(data, data + sqlite3_column_bytes(query, 2));
    sqlite3_reset(query);
    if (one_transaction) {
      sqlite3_step(commit);
      sqlite3_reset(commit);
    }
    benchmark::DoNotOptimize(value);
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
  sqlite3_finalize(find);
  sqlite3_finalize(query);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(PreparedLookups, OneTransaction, true);
BENCHMARK_CAPTURE(PreparedLookups, StatementByStatement, false);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(std::filesystem::path(HiveFile()).parent_path());
  return 0;
}
