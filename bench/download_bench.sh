#!/usr/bin/env bash
# Verified download against named peers, in one run on one nginx (127.0.0.1), 512 MiB file:
#   ours          DownloadSimpleTask from an empty file (metadata, hashing, transfer, verification)
#   curl          curl -o alone, and curl -o followed by sha1sum
#   aria2c        aria2c with a metalink of 1 MiB SHA-1 pieces (verifies every piece)
#   repair        DownloadSimpleTask on a copy with one damaged MiB in the middle (not aligned to
#                 a block, so two blocks are damaged): time and bytes fetched (nginx's access log)
#   aria2c_repair aria2c -V with the metalink on the same damaged copy
# With BEFORE=/path/to/an/older/lw-download-bench the older build runs the same "ours" and
# "repair" measurements in the same rotation ("before", "before_repair"), for a before/after table.
# Each measurement is taken RUNS times (default 5), interleaved in rotating order, each after a
# sync; medians are printed with the ratios, then one JSON row per peer (see bench/lib.sh). Every
# file is compared with the served one before its time counts.
# Usage: bench/download_bench.sh [SIZE_MIB] (default 512, 64 with LW_BENCH_QUICK=1).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

if [ "$bench_quick" = 1 ]; then size_mib=${1:-64}; runs=${RUNS:-3}; else size_mib=${1:-512}; runs=${RUNS:-5}; fi
build=$bench_build_dir
bench_build lw-download-bench lw-publish

work=$(mktemp -d)
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/out" "$work/nginx"

head -c $((size_mib * 1048576)) /dev/urandom > "$work/www/big.bin"
"$build/tools/lw-publish/lw-publish" meta "$work/www/big.bin" >/dev/null

# Metalink v4 with one SHA-1 per 1 MiB piece, taken from the .meta file.
port=$(bench_free_port)
python3 - "$work/www/big.bin.meta" "http://127.0.0.1:$port/big.bin" > "$work/big.metalink" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
length = struct.unpack("<q", data[:8])[0]
hashes = [data[8 + 20 * i: 28 + 20 * i].hex() for i in range((len(data) - 8) // 20)]
print('<?xml version="1.0" encoding="UTF-8"?>')
print('<metalink xmlns="urn:ietf:params:xml:ns:metalink"><file name="aria.bin">')
print(f'<size>{length}</size><pieces length="1048576" type="sha-1">')
print("".join(f"<hash>{h}</hash>" for h in hashes))
print(f'</pieces><url>{sys.argv[2]}</url></file></metalink>')
PY

cat > "$work/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $work/nginx/nginx.pid; error_log $work/nginx/error.log warn;
events { worker_connections 256; }
http {
  log_format lw '\$request|\$http_range|\$status|\$body_bytes_sent';
  access_log $work/nginx/access.log lw;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fcgi; uwsgi_temp_path $work/nginx/uwsgi; scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream; sendfile on; tcp_nopush on;
  server { listen 127.0.0.1:$port; root $work/www; location / { } }
}
CONF
nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/big.bin.meta" && break; sleep 0.05; done

url=http://127.0.0.1:$port/big.bin
now() { date +%s.%N; }
declare -A samples
record() { samples[$1]="${samples[$1]:-} $2"; }
elapsed() { python3 -c "print(f'{$2 - $1:.4f}')"; }

# Before each measurement: flush what earlier runs wrote, so nobody pays for another's writeback.
settle() { rm -f "$work/out/"*; sync; sleep 0.2; }

run_curl() {
  settle
  t0=$(now); curl -s -o "$work/out/curl.bin" "$url"; t1=$(now)
  sha1sum "$work/out/curl.bin" > /dev/null; t2=$(now)
  cmp -s "$work/out/curl.bin" "$work/www/big.bin" || { echo "curl: file differs" >&2; exit 1; }
  record curl "$(elapsed "$t0" "$t1")"; record curl_sha1sum "$(elapsed "$t0" "$t2")"
}
run_aria2c() {
  settle
  t0=$(now)
  aria2c -q --allow-overwrite=true --auto-file-renaming=false --file-allocation=none \
    -d "$work/out" -M "$work/big.metalink"
  t1=$(now); record aria2c "$(elapsed "$t0" "$t1")"
  cmp -s "$work/out/aria.bin" "$work/www/big.bin" || { echo "aria2c: file differs" >&2; exit 1; }
}
# One damaged MiB in the middle of a good copy, starting 4 KiB into a block.
damage() {
  head -c 1048576 /dev/urandom | dd of="$1" bs=4096 seek=$(( (size_mib / 2) * 256 + 1 )) \
    conv=notrunc status=none
}
# Body bytes nginx sent for big.bin since log line $1.
fetched_since() {
  tail -n +$(($1 + 1)) "$work/nginx/access.log" |
    awk -F'|' '$1 ~ /^GET \/big.bin / { s += $4 } END { print s + 0 }'
}
run_ours_as() {  # name binary
  settle
  t0=$(now)
  "$2" "$url" "$url.meta" "$work/out/ours.bin" > /dev/null
  t1=$(now); record "$1" "$(elapsed "$t0" "$t1")"
  cmp -s "$work/out/ours.bin" "$work/www/big.bin" || { echo "$1: file differs" >&2; exit 1; }

  damage "$work/out/ours.bin"
  sync; sleep 0.2
  lines_before=$(wc -l < "$work/nginx/access.log")
  t0=$(now)
  "$2" "$url" "$url.meta" "$work/out/ours.bin" > /dev/null
  t1=$(now)
  if [ "$1" = ours ]; then record repair "$(elapsed "$t0" "$t1")"; else record before_repair "$(elapsed "$t0" "$t1")"; fi
  cmp -s "$work/out/ours.bin" "$work/www/big.bin" || { echo "$1 repair: file differs" >&2; exit 1; }
  sleep 0.1
  bytes["$1"]=$(fetched_since "$lines_before")
}
run_ours() { run_ours_as ours "$build/bench/lw-download-bench"; }
run_before() { run_ours_as before "$BEFORE"; }
run_aria2c_repair() {
  settle
  cp "$work/www/big.bin" "$work/out/aria.bin"
  damage "$work/out/aria.bin"
  sync; sleep 0.2
  lines_before=$(wc -l < "$work/nginx/access.log")
  t0=$(now)
  aria2c -q -V -c --auto-file-renaming=false --file-allocation=none -d "$work/out" \
    -M "$work/big.metalink"
  t1=$(now); record aria2c_repair "$(elapsed "$t0" "$t1")"
  cmp -s "$work/out/aria.bin" "$work/www/big.bin" || { echo "aria2c repair: file differs" >&2; exit 1; }
  sleep 0.1
  bytes[aria2c]=$(fetched_since "$lines_before")
}
declare -A bytes

cat "$work/www/big.bin" > /dev/null   # warm the page cache once for everyone
order=(run_curl run_aria2c run_ours run_aria2c_repair)
[ -n "${BEFORE:-}" ] && order+=(run_before)
n=${#order[@]}
for run in $(seq "$runs"); do
  # Rotate the order so that no tool always runs first or after the same neighbour.
  for i in $(seq 0 $((n - 1))); do "${order[$(( (i + run) % n ))]}"; done
done
rm -f "$work/out/"*

python3 - "$size_mib" "${bytes[ours]}" "${bytes[aria2c]}" "${bytes[before]:-}" "$(uptime)" <<PY
import statistics, sys
size = int(sys.argv[1]) * 1048576
samples = {
$(for k in "${!samples[@]}"; do echo "  '$k': [$(echo ${samples[$k]} | tr ' ' ',')],"; done)
}
med = {k: statistics.median(v) for k, v in samples.items()}
mbps = lambda k: size / med[k] / 1e6
print(f"file {size >> 20} MiB, {len(samples['ours'])} runs each, medians; {sys.argv[5].strip()}")
for k in ["curl", "curl_sha1sum", "aria2c", "ours", "before", "repair", "before_repair",
          "aria2c_repair"]:
    if k in med:
        print(f"  {k:14s} {med[k]:8.3f} s  {mbps(k):8.0f} MB/s   samples {samples[k]}")
print(f"ours / curl -o alone        throughput ratio {med['curl'] / med['ours']:.2f}")
print(f"ours / curl -o + sha1sum    throughput ratio {med['curl_sha1sum'] / med['ours']:.2f}")
print(f"ours / aria2c (metalink)    throughput ratio {med['aria2c'] / med['ours']:.2f}")
if "before" in med:
    print(f"ours / before (undamaged)   time ratio {med['ours'] / med['before']:.3f}")
    print(f"repair / before_repair      time ratio {med['repair'] / med['before_repair']:.3f}")
print(f"repair / aria2c -V          time ratio {med['repair'] / med['aria2c_repair']:.2f}")
print(f"repair bytes fetched: ours {sys.argv[2]}, aria2c -V {sys.argv[3]}"
      + (f", before {sys.argv[4]}" if sys.argv[4] else "")
      + " (damage: 1 MiB starting 4 KiB into a block, so 2 blocks = 2097152 bytes)")
import json
load = sys.argv[5].split("load average:")[-1].strip()
def row(name, ours, peer, peer_name, **extra):
    out = {"bench": "download", "row": name, "unit": "s", "ours": round(med[ours], 4),
           "peer": round(med[peer], 4), "peer_name": peer_name,
           "ratio": round(med[ours] / med[peer], 3), "runs": len(samples[ours]),
           "size_mib": size >> 20, "load": load}
    out.update(extra)
    print(json.dumps(out))
row("verified download vs curl -o", "ours", "curl", "curl -o")
row("verified download vs curl + sha1sum", "ours", "curl_sha1sum", "curl -o, sha1sum")
row("verified download vs aria2c metalink", "ours", "aria2c", "aria2c -M (1 MiB SHA-1 pieces)")
row("repair of 1 damaged MiB vs aria2c -V", "repair", "aria2c_repair", "aria2c -V -M",
    bytes_fetched=int(sys.argv[2]), peer_bytes_fetched=int(sys.argv[3]))
PY
