#!/usr/bin/env python3
"""1,000,000 lines from the stand-in agent core in the real window under Xvfb: how long the
launcher's main loop is kept busy (the lateness of a 10 ms timer preloaded into it: p50, p99, max)
and how much the launcher and its web process grow, against the same figures of the same launcher
idling on its dashboard just before, in the same run.

    python3 bench/flood_window.py [--build build] [--runs 3] [--lines 1000000]

The agent core is started from the tray menu (a stand-in tray on the private session bus), floods,
then keeps serving. The flood counts as over when the output log holds every line; the figures
cover the flood and the 5 seconds after it."""

import argparse
import time
from pathlib import Path

import benchlib

LINE_BYTES = 64
FILE_PREFIX_BYTES = 18
MB = 1024 * 1024


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else 0


def lateness_since(path, start_line):
    lines = path.read_text().split()
    return [int(v) / 1000.0 for v in lines[start_line:]], len(lines)


class PeakMemory:
    """Peak RSS of the launcher process and of its web process, sampled every 50 ms."""

    def __init__(self, pid):
        import threading
        self.pid, self.launcher, self.web = pid, 0, 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            self.launcher = max(self.launcher, benchlib.rss_bytes(self.pid))
            web = benchlib.web_process_of(self.pid)
            if web is not None:
                self.web = max(self.web, benchlib.rss_bytes(web))
            self._stop.wait(0.05)

    def stop(self):
        self._stop.set()
        self._thread.join()


def one_run(build, root, tools, lines):
    probe, tray_start, waiter, dot = tools
    program, env_extra = benchlib.launcher_home(root, build / "veltrin-launcher")
    latency_file = root / "latency.txt"
    log = root / "home" / ".veltrin" / "launcher_output.log"
    expected = lines * (LINE_BYTES + FILE_PREFIX_BYTES)
    with benchlib.Display() as display:
        env = display.env()
        env.update(env_extra)
        env["VELTRIN_STANDIN_SCRIPT"] = f"flood-out {lines * LINE_BYTES}; serve"
        env["VELTRIN_BENCH_LATENCY_FILE"] = str(latency_file)
        launcher = benchlib.start_drawn_launcher(program, env, probe, waiter, dot)
        tray = None
        try:
            time.sleep(3)
            _, idle_start = lateness_since(latency_file, 0)
            time.sleep(5)
            idle, flood_start = lateness_since(latency_file, idle_start)
            web = benchlib.web_process_of(launcher.pid)
            base = (benchlib.rss_bytes(launcher.pid), benchlib.rss_bytes(web) if web else 0)
            peaks = PeakMemory(launcher.pid)
            started = time.monotonic()
            tray = benchlib.start_core_from_tray(tray_start, launcher.pid, env)
            done = benchlib.wait_until(lambda: log.exists() and log.stat().st_size >= expected,
                                       600, step=0.05)
            flood_seconds = time.monotonic() - started
            time.sleep(5)
            peaks.stop()
            flood, _ = lateness_since(latency_file, flood_start)
            after = benchlib.rss_bytes(launcher.pid)
            if not done:
                raise RuntimeError("the output log never became complete")
        finally:
            if tray is not None:
                benchlib.stop(tray)
            benchlib.stop(launcher, timeout=20)
    return {
        "idle": idle, "flood": flood, "seconds": flood_seconds,
        "launcher_growth": (peaks.launcher - base[0]) / MB, "web_growth": (peaks.web - base[1]) / MB,
        "launcher_kept": (after - base[0]) / MB,
    }


def describe(values):
    return (f"p50 {percentile(values, 0.50):7.1f} ms  p99 {percentile(values, 0.99):7.1f} ms  "
            f"max {max(values, default=0):7.1f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--lines", type=int, default=1_000_000)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    root = benchlib.temp_root("veltrin-bench-flood-window-")
    try:
        _, dot = benchlib.window_and_dot(root)
        tools = (benchlib.build_latency_probe(root), benchlib.build_tray_start(root),
                 benchlib.build_x_helper("wait_drawn", root), dot)
        runs = []
        for run in range(args.runs):
            result = one_run(build, root / f"run{run}", tools, args.lines)
            runs.append(result)
            print(f"run {run + 1}: flood {result['seconds']:.1f} s; main loop during it: "
                  f"{describe(result['flood'])}; growth: launcher "
                  f"{result['launcher_growth']:.0f} MB, web process {result['web_growth']:.0f} MB")
        med = lambda key, f: benchlib.median([f(r[key]) for r in runs])
        print(f"\n{args.lines:,} lines in the real window (medians of {args.runs} runs)")
        print(f"  flood until the output log is complete: {med('seconds', float):.1f} s")
        for label, key in (("idle on the dashboard before", "idle"), ("flood and 5 s after", "flood")):
            p50 = med(key, lambda v: percentile(v, 0.5))
            p99 = med(key, lambda v: percentile(v, 0.99))
            top = med(key, lambda v: max(v, default=0))
            print(f"  main-loop lateness of a 10 ms timer, {label:28s} p50 {p50:6.1f} ms  "
                  f"p99 {p99:6.1f} ms  max {top:6.1f} ms")
        p99_flood = med("flood", lambda v: percentile(v, 0.99))
        p99_idle = med("idle", lambda v: percentile(v, 0.99))
        print(f"  p99 flood / idle: {benchlib.ratio(p99_flood, p99_idle):.1f} x   "
              f"(target: p99 under 100 ms)")
        print(f"  peak growth: launcher {med('launcher_growth', float):.0f} MB (target under 50), "
              f"web process {med('web_growth', float):.0f} MB (target under 100); "
              f"launcher growth kept 5 s after: {med('launcher_kept', float):.0f} MB")
        return 0
    finally:
        benchlib.remove(root)


if __name__ == "__main__":
    raise SystemExit(main())
