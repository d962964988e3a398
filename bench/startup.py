#!/usr/bin/env python3
"""Start to dashboard drawn, and peak memory of the process tree until 3 s after, for the launcher
against a bare GTK 3 + WebKitGTK 4.1 window (built by this bench from bench/reference) under the
launcher's own window conditions (size, decoration, hardware acceleration policy, read from its
sources) showing a copy of the launcher's page with its dashboard in view and no script. Both
count as drawn when the stopped dashboard's status dot is on screen where the launcher draws it.
Each run gets a fresh X server and session bus.

    python3 bench/startup.py [--build build] [--runs 5]
"""

import argparse
import subprocess
import time
from pathlib import Path

import benchlib


def one_run(command, env_extra, waiter, dot):
    with benchlib.Display() as display:
        env = display.env()
        env.update(env_extra)
        watcher = subprocess.Popen(benchlib.dashboard_waiter(waiter, dot, 60), env=env,
                                   stdout=subprocess.PIPE, text=True)
        start = time.monotonic()
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        sampler = benchlib.Sampler(process.pid)
        drawn_at = watcher.communicate()[0].strip()
        if not drawn_at:
            sampler.stop()
            benchlib.stop(process)
            raise RuntimeError(f"{command[0]} never drew the dashboard")
        time.sleep(3)
        peak = sampler.stop()
        benchlib.stop(process)
        return float(drawn_at) - start, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    root = benchlib.temp_root("veltrin-bench-startup-")
    try:
        window = benchlib.launcher_window()
        bare = benchlib.build_reference("bare_window", root)
        waiter = benchlib.build_x_helper("wait_drawn", root)
        page = benchlib.write_dashboard_page(root / "page")
        dot = benchlib.locate_dashboard_dot(bare, window, root / "locate")
        reference = benchlib.reference_command(bare, page, window)
        times, peaks, ref_times, ref_peaks = [], [], [], []
        for run in range(args.runs):
            t, p = one_run(reference, {}, waiter, dot)
            ref_times.append(t)
            ref_peaks.append(p)
            program, env = benchlib.launcher_home(root / f"run{run}", build / "veltrin-launcher")
            t, p = one_run([str(program)], env, waiter, dot)
            times.append(t)
            peaks.append(p)
            print(f"run {run + 1}: launcher {t:.3f} s, {p / 2**20:.0f} MB; "
                  f"bare {ref_times[-1]:.3f} s, {ref_peaks[-1] / 2**20:.0f} MB")
        mt, mp, rt, rp = (benchlib.median(v) for v in (times, peaks, ref_times, ref_peaks))
        print(f"\nboth windows {benchlib.describe_window(window)}; the bare window shows the "
              f"launcher's page with its dashboard in view and no script; drawn = the status dot, "
              f"#{dot[0]}, at {dot[1]}, {dot[2]}")
        print(f"start to dashboard drawn (its status dot on screen; medians of {args.runs} runs)")
        print(f"  launcher: {mt:.3f} s   bare window: {rt:.3f} s   "
              f"ratio {benchlib.ratio(mt, rt):.2f} x   (target: within 1.15 x)")
        print(f"peak memory of the process tree until 3 s after drawn")
        print(f"  launcher: {mp / 2**20:.0f} MB   bare window: {rp / 2**20:.0f} MB   "
              f"ratio {benchlib.ratio(mp, rp):.2f} x   (target: within 1.10 x)")
        return 0
    finally:
        benchlib.remove(root)


if __name__ == "__main__":
    raise SystemExit(main())
