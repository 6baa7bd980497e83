#!/usr/bin/env python3
"""Window and bridge benchmarks in one run under Xvfb (started here when there is no display).

1. Window start: from starting the program to the start page's load event, the installer's
   window (bench_host: bridge server, injected bridge script, borderless window) against a bare
   WebKitGTK window loading the same page from a file (bare_webview).
1b. Launcher start: from starting the shipped QuillmapInstall (the launcher copies itself to a
   private folder and starts the copy, which runs its window program) to its first page's load
   event, against the bare window on the same page. The installer carries that one page as its
   bundle (appended after its own, so found first); under --automation it prints the load event's
   time as bare_webview does.
2. Peak resident memory: the sum of the peaks of every process of the run (window, web and
   network processes), the installer's window against the bare window on the same page, read
   half a second after the load event.
3. Bridge calls per second and per-call latency (p50, p99) from page script (calls.html in
   bench_host), against the floor under them: the same loop of synchronous requests to a bare
   libsoup server in a bare window (xhr_floor.html in xhr_floor).

Runs alternate ours/peer in pairs; medians and their ratio are printed, then one JSON row per
measurement (see bench/lib.sh).

usage: bench/window_bench.py [BUILD_DIR] [RUNS]   (LW_BENCH_BUILD, LW_BENCH_QUICK)
"""
import io
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PAGES = os.path.join(HERE, "pages")


def peak_kib_of_session(sid):
    """Sum of VmHWM over the live processes of session sid."""
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) != sid:  # fields after the name: state ppid pgrp session ...
                continue
            with open(f"/proc/{entry}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        total += int(line.split()[1])
        except (OSError, IndexError, ValueError):
            continue
    return total


def end_session(process):
    # Every process of the run shares its session and process group: the web and network
    # processes go with it.
    for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 10)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            continue


def time_to_marker(argv, marker, env=None, settle=0.0):
    """ms from starting argv to reading a stdout line containing marker; and the peak KiB."""
    start = time.monotonic_ns()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=env, start_new_session=True)
    seen = None
    peak = 0
    watchdog = threading.Timer(120, end_session, [process])  # a start that hangs ends
    watchdog.start()
    try:
        for line in process.stdout:
            if marker in line:
                seen = time.monotonic_ns()
                break
        if seen is not None and settle:
            time.sleep(settle)
            peak = peak_kib_of_session(process.pid)
    finally:
        watchdog.cancel()
        end_session(process)
    if seen is None:
        raise RuntimeError(f"no {marker} from {argv[0]} (exit {process.returncode}): "
                           + process.stderr.read()[-2000:])
    return (seen - start) / 1e6, peak


def time_to_load(argv, env=None):
    """ms to the "LOADED <ns>" line bench_host and bare_webview print at the load event."""
    start = time.monotonic_ns()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=env, start_new_session=True)
    loaded = None
    try:
        for line in process.stdout:
            if line.startswith("LOADED "):
                loaded = int(line.split()[1])
                break
    finally:
        end_session(process)
    if loaded is None:
        raise RuntimeError(f"no load event from {argv[0]} (exit {process.returncode}): "
                           + process.stderr.read()[-2000:])
    return (loaded - start) / 1e6


def retried(measure, failures):
    # A start that never reaches its load event is counted and tried again (shared machines).
    for _ in range(3):
        try:
            return measure()
        except RuntimeError as error:
            failures.append(str(error))
    raise RuntimeError(failures[-1])


def build_targets(build):
    # The release settings, as a build made for testing: the installer must accept --automation
    # (the shipped one refuses it), so the option is set even on an existing build folder.
    subprocess.run(["cmake", "--preset", "release", "-S", REPO, "-B", build,
                    "-DLW_ALLOW_AUTOMATION=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "bench_host",
                    "bare_webview", "xhr_floor", "QuillmapInstall"], check=True, stdout=subprocess.DEVNULL)


def installer_with_page(build, page, folder):
    """A copy of the built installer whose bundle is the one page, as Load.html."""
    installer = os.path.join(folder, "QuillmapInstall")
    bundle = io.BytesIO()
    with zipfile.ZipFile(bundle, "w") as archive:
        archive.write(page, "Load.html")
    with open(os.path.join(build, "src", "app", "QuillmapInstall"), "rb") as source, \
            open(installer, "wb") as target:
        target.write(source.read())
        target.write(bundle.getvalue())
    os.chmod(installer, 0o755)
    return installer


def main():
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                               sys.executable] + sys.argv)
    quick = os.environ.get("LW_BENCH_QUICK") == "1"
    build = sys.argv[1] if len(sys.argv) > 1 else os.environ.get(
        "LW_BENCH_BUILD", os.path.join(REPO, "build", "bench"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else (5 if quick else 15)
    build_targets(build)
    host = os.path.join(build, "bench", "bench_host")
    bare = os.path.join(build, "bench", "bare_webview")
    xhr_floor = os.path.join(build, "bench", "xhr_floor")
    load = lambda: os.getloadavg()
    rows = []

    # 1. Window start.
    ours, peer, failures = [], [], []
    start_page = os.path.join(PAGES, "startup.html")
    time_to_load([bare, start_page])  # warm the file cache
    for _ in range(runs):
        ours.append(retried(lambda: time_to_load([host, "--pages=" + PAGES,
                                                  "--start=startup.html"]), failures))
        peer.append(retried(lambda: time_to_load([bare, start_page]), failures))
    o, p = statistics.median(ours), statistics.median(peer)
    print(f"window start to load event, {runs} pairs: bench_host {o:.1f} ms, bare_webview"
          f" {p:.1f} ms, ratio {o / p:.2f}")
    rows.append({"bench": "window", "row": "window start vs bare WebKitGTK window", "unit": "ms",
                 "ours": round(o, 1), "peer": round(p, 1), "peer_name": "bare_webview",
                 "ratio": round(o / p, 3), "runs": runs})

    # 1b. Launcher start: the whole path a user's start takes, to the first page.
    ours, peer = [], []
    with tempfile.TemporaryDirectory(prefix="lw-launcher-bench-") as work:
        installer = installer_with_page(build, start_page, work)
        env = dict(os.environ, TMPDIR=work)
        for _ in range(runs):
            env["LAUNCHWEAVE_ROOT"] = tempfile.mkdtemp(dir=work)
            ours.append(retried(lambda: time_to_load([installer, "--automation"], env),
                                failures))
            peer.append(retried(lambda: time_to_load([bare, start_page], env), failures))
    o, p = statistics.median(ours), statistics.median(peer)
    print(f"launcher start to first page, {runs} pairs: QuillmapInstall {o:.1f} ms, bare_webview"
          f" {p:.1f} ms, ratio {o / p:.2f}")
    rows.append({"bench": "window", "row": "launcher start to page vs bare WebKitGTK window",
                 "unit": "ms", "ours": round(o, 1), "peer": round(p, 1),
                 "peer_name": "bare_webview", "ratio": round(o / p, 3), "runs": runs})

    # 2. Peak memory of every process of a window showing the page, the same page for both.
    ours_kib, bare_kib = [], []
    with tempfile.TemporaryDirectory(prefix="lw-window-bench-") as work:
        env = dict(os.environ, TMPDIR=work)
        for _ in range(runs):
            env["LAUNCHWEAVE_ROOT"] = tempfile.mkdtemp(dir=work)
            ours_kib.append(retried(lambda: time_to_marker(
                [host, "--pages=" + PAGES, "--start=startup.html"], "LOADED ", env, 0.5),
                failures)[1])
            bare_kib.append(retried(lambda: time_to_marker(
                [bare, start_page, "--console"], "LOADED ", env, 0.5), failures)[1])
    o, p = statistics.median(ours_kib), statistics.median(bare_kib)
    print(f"peak resident memory of every process, {runs} runs: installer window {o / 1024:.1f}"
          f" MiB, bare_webview {p / 1024:.1f} MiB, ratio {o / p:.2f}")
    rows.append({"bench": "window", "row": "peak RSS (all processes) vs bare WebKitGTK window",
                 "unit": "MiB", "ours": round(o / 1024, 1), "peer": round(p / 1024, 1),
                 "peer_name": "bare_webview", "ratio": round(o / p, 3), "runs": runs})
    if failures:
        print(f"  starts retried: {len(failures)} (last: {failures[-1][:200]})")

    # 3. Bridge calls against the synchronous-request floor under them.
    def calls(argv):
        output = subprocess.run(argv, capture_output=True, text=True, timeout=300).stdout
        for line in output.splitlines():
            if line.startswith("CALLS "):
                return json.loads(line.split(" ", 1)[1])
        raise SystemExit(f"{argv[0]} reported no calls: " + output[-500:])

    bridge, floor = [], []
    for _ in range(1 if quick else 3):
        bridge.append(calls([host, "--pages=" + PAGES, "--start=calls.html"]))
        floor.append(calls([xhr_floor, os.path.join(PAGES, "xhr_floor.html")]))
    o = statistics.median(r["per_second"] for r in bridge)
    p = statistics.median(r["per_second"] for r in floor)
    p50 = statistics.median(r["p50_ms"] for r in bridge)
    p99 = statistics.median(r["p99_ms"] for r in bridge)
    floor_p50 = statistics.median(r["p50_ms"] for r in floor)
    floor_p99 = statistics.median(r["p99_ms"] for r in floor)
    print(f"bridge calls from page script, {len(bridge)} pairs: {o:.0f}/s (p50 {p50:.2f} ms, p99"
          f" {p99:.2f} ms), synchronous requests to a bare server {p:.0f}/s (p50 {floor_p50:.2f}"
          f" ms, p99 {floor_p99:.2f} ms), ratio {o / p:.2f}")
    rows.append({"bench": "bridge", "row": f"bridge calls/s vs synchronous-XHR floor (p50"
                 f" {p50:.2f}/{floor_p50:.2f} ms, p99 {p99:.2f}/{floor_p99:.2f} ms)",
                 "unit": "calls/s", "ours": round(o), "peer": round(p), "peer_name": "xhr_floor",
                 "ratio": round(o / p, 3), "runs": len(bridge), "p50_ms": p50, "p99_ms": p99})

    average = " ".join(f"{x:.2f}" for x in load())
    for row in rows:
        row["load"] = average
        print(json.dumps(row))


if __name__ == "__main__":
    main()
