#!/usr/bin/env python3
"""Heap growth of the real launcher across agent core start and stop cycles driven from its page:
after warm-up cycles, the launcher's heap in use (glibc's mallinfo2 uordblks, read by a probe
preloaded into it) is read before and after the measured cycles, and the growth per cycle printed,
compared with the heap in use at the end of the warm-up in the same run (and with the growth over
the second half of the warm-up, a first look at whether the growth levels off).

    python3 bench/heap_cycles.py [--build build] [--warm-up 100] [--cycles 400] [--no-tray]

Each cycle is a click on the page's Start button (through the XTEST extension, where the page lays
the button out at the launcher's window size: probes/locate_controls.js), a wait for the agent core
(the stand-in) to run, a click on Stop (repeated while the page has not yet enabled it), a wait for
the core to be gone and for the page to draw its stopped status dot. A stand-in tray hosts the
launcher's icon on the private session bus, so its menu follows each change as on a desktop
(--no-tray runs without one)."""

import argparse
import os
import subprocess
import time
from pathlib import Path

import benchlib
from long_lines_window import build_click

STOPPED_DOT_TIMEOUT = 30
CORE_TIMEOUT = 30


def locate_controls(window):
    """{"start": (x, y), "stop": (x, y)} as the page lays the buttons out at the launcher's size."""
    output = subprocess.run(
        ["node", str(benchlib.BENCH_DIR / "probes" / "locate_controls.js"),
         str(benchlib.REPO_DIR), str(window["width"]), str(window["height"])],
        check=True, capture_output=True, text=True, timeout=300).stdout
    found = {line.split()[0]: tuple(int(v) for v in line.split()[1:3])
             for line in output.splitlines() if len(line.split()) == 3}
    if "start" not in found or "stop" not in found:
        raise RuntimeError("the page did not say where its Start and Stop buttons are")
    return found


def core_running(launcher_pid):
    for pid in benchlib.descendants(launcher_pid)[1:]:
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "veltrin":
                return True
        except OSError:
            continue
    return False


def heap_in_use(heap_file):
    """The median of five of the probe's readings 0.3 s apart (it ticks every 0.1 s), so that a
    passing allocation (the page's 2-second log poll, say) does not count."""
    readings = []
    for _ in range(5):
        time.sleep(0.3)
        readings.append(int(heap_file.read_text().strip()))
    return int(benchlib.median(readings))


class Driver:
    def __init__(self, click, controls, launcher_pid, env, waiter, dot):
        self.click, self.controls, self.pid, self.env = click, controls, launcher_pid, env
        self.waiter, self.dot = waiter, dot
        self.extra_clicks = 0

    def _click(self, name):
        x, y = self.controls[name]
        subprocess.run([str(self.click), str(x), str(y), "10"], env=self.env, check=True)

    def _click_until(self, name, done):
        """Clicks the button, again every 0.5 s while the page has not yet enabled it."""
        deadline = time.monotonic() + CORE_TIMEOUT
        while time.monotonic() < deadline:
            self._click(name)
            if benchlib.wait_until(done, 0.5, step=0.005):
                return
            self.extra_clicks += 1
        raise RuntimeError(f"a click on {name} did not take effect within {CORE_TIMEOUT} s")

    def cycle(self):
        self._click_until("start", lambda: core_running(self.pid))
        self._click_until("stop", lambda: not core_running(self.pid))
        drawn = subprocess.run(benchlib.dashboard_waiter(self.waiter, self.dot,
                                                         STOPPED_DOT_TIMEOUT),
                               env=self.env, capture_output=True, text=True).stdout.strip()
        if not drawn:
            raise RuntimeError("the page never drew its stopped status dot after a stop")

    def cycles(self, count, label):
        started = time.monotonic()
        for n in range(count):
            self.cycle()
            if (n + 1) % 50 == 0:
                print(f"  {label}: {n + 1} cycles, {time.monotonic() - started:.0f} s",
                      flush=True)


def run(build, root, tools, warm_up, cycles, tray):
    probe, tray_start, waiter, click, dot, controls = tools
    program, env_extra = benchlib.launcher_home(root, build / "veltrin-launcher")
    heap_file = root / "heap.txt"
    with benchlib.Display() as display:
        env = display.env()
        env.update(env_extra)
        env["VELTRIN_BENCH_HEAP_FILE"] = str(heap_file)
        launcher = benchlib.start_drawn_launcher(program, env, probe, waiter, dot)
        host = None
        try:
            if tray:
                host = benchlib.start_core_from_tray(tray_start, launcher.pid, env, start=False)
            time.sleep(1)
            driver = Driver(click, controls, launcher.pid, env, waiter, dot)
            readings = {"start": heap_in_use(heap_file)}
            half = warm_up // 2
            driver.cycles(half, "warm-up")
            readings["half"] = heap_in_use(heap_file)
            driver.cycles(warm_up - half, "warm-up")
            readings["warm"] = heap_in_use(heap_file)
            driver.cycles(cycles, "measured")
            readings["end"] = heap_in_use(heap_file)
            if launcher.poll() is not None:
                raise RuntimeError("the launcher ended during the run")
        finally:
            if host is not None:
                benchlib.stop(host)
            benchlib.stop(launcher, timeout=20)
    return readings, driver.extra_clicks


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--warm-up", type=int, default=100)
    parser.add_argument("--cycles", type=int, default=400)
    parser.add_argument("--no-tray", action="store_true")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    root = benchlib.temp_root("veltrin-bench-heap-cycles-")
    try:
        window, dot = benchlib.window_and_dot(root)
        tools = (benchlib.build_preload_probe("heap_in_use", root),
                 benchlib.build_tray_start(root), benchlib.build_x_helper("wait_drawn", root),
                 build_click(root), dot,
                 locate_controls(window))
        started = time.monotonic()
        readings, extra = run(build, root / "run", tools, args.warm_up, args.cycles,
                              not args.no_tray)
        half = args.warm_up - args.warm_up // 2
        per_cycle = (readings["end"] - readings["warm"]) / args.cycles
        late_warm = (readings["warm"] - readings["half"]) / half if half else float("nan")
        print(f"\nheap in use of the launcher, window {benchlib.describe_window(window)}, "
              f"{'with' if not args.no_tray else 'without'} a tray host; "
              f"load average {Path('/proc/loadavg').read_text().split()[0]}; "
              f"{time.monotonic() - started:.0f} s; {extra} clicks repeated")
        print(f"  at the dashboard: {readings['start']:,} bytes; after {args.warm_up} warm-up "
              f"cycles: {readings['warm']:,}; after {args.cycles} more: {readings['end']:,}")
        print(f"  growth per cycle over the {args.cycles} measured cycles: {per_cycle:,.0f} bytes "
              f"(target: under 300), {benchlib.ratio(readings['end'], readings['warm']):.4f} x "
              f"the heap after the warm-up")
        print(f"  growth per cycle over the warm-up's last {half} cycles: {late_warm:,.0f} bytes")
        return 0
    finally:
        benchlib.remove(root)


if __name__ == "__main__":
    raise SystemExit(main())
