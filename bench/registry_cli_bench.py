#!/usr/bin/env python3
"""Registry reads and writes from the command line: lwreg against the sqlite3 program doing the
same read or write on the same hive file with one SQL statement, each started once per call.

Reads: `lwreg query KEY /v NAME` against a SELECT that walks the same six keys. Writes:
`lwreg add KEY /v NAME /d TEXT /f` against an INSERT ... ON CONFLICT DO UPDATE of the same value
(the text stored as lwreg stores it, UTF-16LE with its terminator). Before any time counts, both
must read the same text, and a value written by the sqlite3 program must read back through
lwreg. Runs alternate ours/peer; medians per call, their ratio, one JSON row per measurement.

usage: bench/registry_cli_bench.py   (LW_BENCH_BUILD, LW_BENCH_QUICK)
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY = "HKCU\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24"
PARTS = ["HKEY_CURRENT_USER", "SOFTWARE", "Aldmere", "launchweave", "Quillmap", "24"]


def key_id_sql():
    sql = "0"
    for part in PARTS:
        sql = f"(SELECT id FROM keys WHERE parent = {sql} AND lname = '{part.lower()}')"
    return sql


def utf16_hex(text):
    return (text + "\0").encode("utf-16-le").hex().upper()


def timed(calls, argv_of, env):
    start = time.perf_counter()
    for i in range(calls):
        subprocess.run(argv_of(i), env=env, check=True, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - start) / calls * 1000


def main():
    quick = os.environ.get("LW_BENCH_QUICK") == "1"
    build = os.environ.get("LW_BENCH_BUILD", os.path.join(REPO, "build", "bench"))
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", "release", "-S", REPO, "-B", build], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "lwreg"], check=True,
                   stdout=subprocess.DEVNULL)
    lwreg = os.path.join(build, "tools", "lwreg", "lwreg")
    runs, calls = (3, 50) if quick else (5, 200)
    rows = []
    with tempfile.TemporaryDirectory(prefix="lw-registry-cli-bench-") as root:
        env = dict(os.environ, LAUNCHWEAVE_ROOT=root)
        db = os.path.join(root, "registry.db")
        # Siblings at every level, as in the in-process benchmark.
        for i in range(50):
            subprocess.run([lwreg, "add", f"HKCU\\SOFTWARE\\Vendor{i}\\Product\\Key", "/v", "v",
                            "/d", "x", "/f"], env=env, check=True, stdout=subprocess.DEVNULL)
            subprocess.run([lwreg, "add", KEY, "/v", f"value{i}", "/d", "y", "/f"], env=env,
                           check=True, stdout=subprocess.DEVNULL)
        subprocess.run([lwreg, "add", KEY, "/v", "installed_version", "/d", "24.1.0", "/f"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        select = (f"SELECT hex(data) FROM vals WHERE key = {key_id_sql()} "
                  "AND lname = 'installed_version'")

        def upsert(text):
            return (f"INSERT INTO vals(key, name, lname, type, data) VALUES({key_id_sql()}, "
                    f"'written', 'written', 1, x'{utf16_hex(text)}') ON CONFLICT(key, lname) "
                    "DO UPDATE SET type = excluded.type, data = excluded.data")

        # The same answer from both, and a value written by either reads back through lwreg.
        ours_read = subprocess.run([lwreg, "query", KEY, "/v", "installed_version"], env=env,
                                   check=True, capture_output=True, text=True).stdout
        peer_read = subprocess.run(["sqlite3", db, select], check=True, capture_output=True,
                                   text=True).stdout.strip()
        if "24.1.0" not in ours_read or peer_read != utf16_hex("24.1.0"):
            raise SystemExit(f"the reads differ: lwreg {ours_read!r}, sqlite3 {peer_read!r}")
        subprocess.run(["sqlite3", db, upsert("by sqlite3")], check=True)
        back = subprocess.run([lwreg, "query", KEY, "/v", "written"], env=env, check=True,
                              capture_output=True, text=True).stdout
        if "by sqlite3" not in back:
            raise SystemExit(f"a value written by sqlite3 does not read back: {back!r}")

        results = {"read": ([], []), "write": ([], [])}
        for _ in range(runs):
            results["read"][0].append(timed(
                calls, lambda i: [lwreg, "query", KEY, "/v", "installed_version"], env))
            results["read"][1].append(timed(calls, lambda i: ["sqlite3", db, select], env))
            results["write"][0].append(timed(
                calls, lambda i: [lwreg, "add", KEY, "/v", "written", "/d", f"text {i}", "/f"],
                env))
            results["write"][1].append(timed(
                calls, lambda i: ["sqlite3", db, upsert(f"text {i}")], env))
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    for name, (ours, peer) in results.items():
        o, p = statistics.median(ours), statistics.median(peer)
        print(f"registry {name} from the command line, {runs} runs of {calls} calls, medians:"
              f" lwreg {o:.2f} ms per call, sqlite3 {p:.2f} ms per call, ratio {o / p:.2f}")
        rows.append({"bench": "registry_cli", "row": f"registry {name} per call: lwreg vs sqlite3",
                     "unit": "ms", "ours": round(o, 2), "peer": round(p, 2),
                     "peer_name": "sqlite3 CLI, one statement", "ratio": round(o / p, 3),
                     "runs": runs, "calls": calls, "load": load})
    for row in rows:
        print(json.dumps(row))


if __name__ == "__main__":
    sys.exit(main())
