#!/usr/bin/env python3
"""Window and bridge benchmarks, in one run under Xvfb (run through xvfb-run).

1. Start-up: from starting the program to the start page's load event, the installer's window
   (bench_host: bridge server, injected bridge script, borderless window) against a bare
   WebKitGTK window loading the same page from a file (bare_webview). Runs alternate; medians
   and their ratio are printed.
2. Bridge calls per second from page script (calls.html in bench_host).

usage: xvfb-run -a bench/window_bench.py BUILD_DIR [RUNS]
"""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")


def time_to_load(argv):
    start = time.monotonic_ns()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    loaded = None
    try:
        for line in process.stdout:
            if line.startswith("LOADED "):
                loaded = int(line.split()[1])
                break
    finally:
        process.terminate()
        process.wait(timeout=30)
    if loaded is None:
        raise RuntimeError(f"no load event from {argv[0]} (exit {process.returncode}): "
                           + process.stderr.read()[-2000:])
    return (loaded - start) / 1e6


def measured(argv, failures):
    # A start that never reaches its load event is counted and tried again (shared machines).
    for _ in range(3):
        try:
            return time_to_load(argv)
        except RuntimeError as error:
            failures.append(str(error))
    raise RuntimeError(failures[-1])


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    host = os.path.join(build, "bench", "bench_host")
    bare = os.path.join(build, "bench", "bare_webview")
    ours, peer, failures = [], [], []
    time_to_load([bare, os.path.join(PAGES, "startup.html")])  # warm the file cache
    for _ in range(runs):
        ours.append(measured([host, "--pages=" + PAGES, "--start=startup.html"], failures))
        peer.append(measured([bare, os.path.join(PAGES, "startup.html")], failures))
    ours_median, peer_median = statistics.median(ours), statistics.median(peer)
    print(f"start to load event, {runs} runs each, alternating")
    print(f"  bench_host (installer window): median {ours_median:.1f} ms"
          f" (min {min(ours):.1f}, max {max(ours):.1f})")
    print(f"  bare_webview (peer):           median {peer_median:.1f} ms"
          f" (min {min(peer):.1f}, max {max(peer):.1f})")
    print(f"  ratio installer / peer: {ours_median / peer_median:.2f}")
    if failures:
        print(f"  starts retried: {len(failures)} (last: {failures[-1][:200]})")

    output = subprocess.run([host, "--pages=" + PAGES, "--start=calls.html"], capture_output=True,
                            text=True, timeout=120).stdout
    for line in output.splitlines():
        if line.startswith("CALLS_PER_SECOND"):
            print("bridge calls per second from page script (5 rounds of 1000):", line.split(" ", 1)[1])


if __name__ == "__main__":
    main()
