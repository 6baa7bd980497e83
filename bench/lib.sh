# Shared by the shell benchmarks (sourced). Each benchmark builds what it needs into the
# benchmark build folder (never a preset's own folder, which a developer may be building from
# another shell), prints its table for people and one JSON row per measurement on stdout:
#   {"bench":NAME,"row":TEXT,"unit":"s","ours":X,"peer":Y,"peer_name":TEXT,"ratio":X/Y,...}
# LW_BENCH_BUILD names the build folder (default build/bench, the release preset's settings);
# LW_BENCH_QUICK=1 asks for the smaller sizes.
bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_build_dir=${LW_BENCH_BUILD:-${BENCH_BUILD:-$bench_repo/build/bench}}
bench_quick=${LW_BENCH_QUICK:-0}

# bench_build TARGET...: configures the folder once, then builds the targets.
bench_build() {
  if [ ! -f "$bench_build_dir/CMakeCache.txt" ]; then
    cmake --preset release -S "$bench_repo" -B "$bench_build_dir" >/dev/null
  fi
  cmake --build "$bench_build_dir" -j2 --target "$@" >/dev/null
}

# bench_free_port: a free loopback port.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# bench_row BENCH ROW UNIT OURS PEER PEER_NAME [EXTRA_JSON_MEMBERS]: one JSON row.
bench_row() {
  python3 - "$@" <<'PY'
import json, sys
bench, row, unit, ours, peer, peer_name = sys.argv[1:7]
extra = json.loads("{" + sys.argv[7] + "}") if len(sys.argv) > 7 and sys.argv[7] else {}
ours, peer = float(ours), float(peer)
out = {"bench": bench, "row": row, "unit": unit, "ours": ours, "peer": peer,
       "peer_name": peer_name, "ratio": round(ours / peer, 3) if peer else None}
out.update(extra)
print(json.dumps(out))
PY
}
