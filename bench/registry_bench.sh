#!/usr/bin/env bash
# Registry reads in-process against their floor, in one run on one hive:
#   ours     RegistryHive::QueryValue of a value five keys deep (path parsing, redirection,
#            case folding, one cached statement per key and one for the value)
#   peer     the same lookups with statements prepared once on a raw SQLite connection, in one
#            read transaction (the floor), and statement by statement (each its own transaction)
# Each is measured RUNS times (default 5) by Google Benchmark; prints the medians (reads/s of
# CPU time and of wall time), the ratios ours/peer and the load average as a table, then one
# line of JSON.
# Builds lw-registry-bench in its own build folder (BENCH_BUILD, default build/bench), never in
# the developers' build folders.
# Usage: bench/registry_bench.sh   (RUNS, BENCH_BUILD from the environment)
set -euo pipefail

runs=${RUNS:-5}
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$repo/build/bench}

cmake --preset release -S "$repo" -B "$build" >/dev/null
cmake --build "$build" --target lw-registry-bench -j2 >/dev/null

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/lw-registry-bench" --benchmark_repetitions="$runs" --benchmark_min_time=0.3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$json"

python3 - "$json" <<'PY'
import json, os, sys
data = json.load(open(sys.argv[1]))
cpu, wall = {}, {}
for row in data["benchmarks"]:
    if row.get("aggregate_name") == "median":
        cpu[row["run_name"]] = row["items_per_second"]
        scale = {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1}[row["time_unit"]]
        wall[row["run_name"]] = scale / row["real_time"]
rows = [("ours: RegistryHive::QueryValue", "HiveQueryValue"),
        ("peer: prepared, one transaction", "PreparedLookups/OneTransaction"),
        ("peer: prepared, per statement", "PreparedLookups/StatementByStatement")]
print(f"{'registry read (in-process)':<36} {'reads/s CPU':>12} {'reads/s wall':>13}")
for label, name in rows:
    print(f"{label:<36} {cpu[name]:>12,.0f} {wall[name]:>13,.0f}")
ours, floor = cpu["HiveQueryValue"], cpu["PreparedLookups/OneTransaction"]
load = os.getloadavg()[0]
print(f"ratio ours/floor {ours / floor:.2f} (CPU), {wall['HiveQueryValue'] / wall['PreparedLookups/OneTransaction']:.2f} (wall)   load average {load:.2f}")
print(json.dumps({"bench": "registry_read", "row": "registry reads in-process (CPU time)",
                  "unit": "reads/s", "ours": round(ours),
                  "ours_wall": round(wall["HiveQueryValue"]), "peer": round(floor),
                  "peer_name": "prepared SQLite lookups, one transaction",
                  "peer_wall": round(wall["PreparedLookups/OneTransaction"]),
                  "per_statement_value": round(cpu["PreparedLookups/StatementByStatement"]),
                  "ratio": round(ours / floor, 3), "load": round(load, 2)}))
PY
