#!/usr/bin/env bash
# Extracting a ZIP package against named peers, in one run on one archive:
#   ours     lw-zip-bench: the installer's extraction with every safety check (entry names,
#            links, free space, sizes, CRC, zip64, expansion limits)
#   bsdtar   bsdtar -xf (libarchive)
#   unzip    unzip -q (Info-ZIP)
# The archive (FILES files, default 3000, MB megabytes in all, default 300; a third poorly
# compressible, the rest text-like, in folders of 100) is made once with Python's zipfile.
# Before timing, each tool's tree is checked byte for byte against the others. Each tool then
# runs RUNS times (default 5) in rotating order into a fresh folder; prints the medians of wall
# and CPU (user + system) time, the ratios to bsdtar and the load average, then one line of
# JSON.
# Usage: bench/zip_bench.sh [--quick]   (--quick: 300 files, 30 MB; RUNS, FILES, MB, BENCH_BUILD
# from the environment; builds lw-zip-bench in BENCH_BUILD, default build/bench)
set -euo pipefail

files=${FILES:-3000}
mb=${MB:-300}
if [ "${1:-}" = "--quick" ] || [ "${LW_BENCH_QUICK:-0}" = 1 ]; then files=300; mb=30; fi
runs=${RUNS:-5}
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$repo/build/bench}

cmake --preset release -S "$repo" -B "$build" >/dev/null
cmake --build "$build" --target lw-zip-bench -j2 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/package.zip" "$files" "$mb" "$runs" "$build/bench/lw-zip-bench" "$work" <<'PY'
import hashlib, json, os, random, resource, shutil, statistics, subprocess, sys, time, zipfile

archive, files, mb, runs, ours, work = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
rng = random.Random(1)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(4000)]
per_file = mb * 1000 * 1000 // files
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for i in range(files):
        size = max(1, int(per_file * rng.uniform(0.5, 1.5)))
        if i % 3 == 0:
            data = rng.randbytes(size)
        else:
            out = bytearray()
            while len(out) < size:
                out += b" ".join(rng.choices(words, k=64)) + b"\n"
            data = bytes(out[:size])
        z.writestr(f"setup/data{i // 100:03d}/file{i:05d}.bin", data)
    z.writestr("setup/setup.exe", rng.randbytes(200000))

tools = {
    "ours": lambda d: [ours, archive, d],
    "bsdtar": lambda d: ["bsdtar", "-xf", archive, "-C", d],
    "unzip": lambda d: ["unzip", "-q", archive, "-d", d],
}

def run(name, target):
    os.makedirs(target, exist_ok=True)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(tools[name](target), check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu

def tree_digest(root):
    digest = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            with open(path, "rb") as f:
                digest[rel] = hashlib.sha256(f.read()).hexdigest()
    return digest

# Correctness first: every tool's result is byte-identical before anything is timed.
reference = None
for name in tools:
    target = os.path.join(work, "check-" + name)
    run(name, target)
    digest = tree_digest(target)
    if reference is None:
        reference = digest
    elif digest != reference:
        sys.exit(f"{name} extracted something else than ours")
    shutil.rmtree(target)
if len(reference) != files + 1:
    sys.exit(f"expected {files + 1} files, got {len(reference)}")

times = {name: [] for name in tools}
order = list(tools)
for r in range(runs):
    for name in order[r % len(order):] + order[:r % len(order)]:
        target = os.path.join(work, f"run-{name}")
        subprocess.run(["sync"])
        times[name].append(run(name, target))
        shutil.rmtree(target)

wall = {n: statistics.median(t[0] for t in v) for n, v in times.items()}
cpu = {n: statistics.median(t[1] for t in v) for n, v in times.items()}
load = os.getloadavg()[0]
size = os.path.getsize(archive)
print(f"ZIP extraction: {files + 1} files, {size / 1e6:.0f} MB archive, {runs} runs, medians")
print(f"{'tool':<8} {'wall s':>8} {'CPU s':>8} {'wall/bsdtar':>12} {'CPU/bsdtar':>11}")
for n in tools:
    print(f"{n:<8} {wall[n]:>8.3f} {cpu[n]:>8.3f} {wall[n] / wall['bsdtar']:>12.2f} {cpu[n] / cpu['bsdtar']:>11.2f}")
print(f"load average {load:.2f}")
common = {"bench": "zip_extract", "unit": "s", "files": files + 1, "archive_bytes": size,
          "runs": runs, "load": round(load, 2)}
for measure, figures, peer in (("wall time", wall, "bsdtar"), ("CPU time", cpu, "bsdtar"),
                               ("wall time", wall, "unzip")):
    print(json.dumps(dict(common, row=f"ZIP extraction {measure} vs {peer}",
                          ours=round(figures["ours"], 3), peer=round(figures[peer], 3),
                          peer_name=f"{peer}", ratio=round(figures["ours"] / figures[peer], 3))))
PY
