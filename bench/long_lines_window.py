#!/usr/bin/env python3
"""Floods of 600 and of 8,000 lines of 64 KiB (65,535 bytes, the longest line the launcher takes
whole) from the stand-in agent core in the real window under Xvfb, with the log panel open:
- the main loop's lateness (a 10 ms timer preloaded into the launcher: p50, p99, max) during the
  flood and from 5 s after it (for 10 s), against the same launcher idling on its dashboard just
  before;
- the peak memory of the launcher and of its web process over the flood and the 15 s after it,
  against their memory just before;
- the time from the last line's arrival in the output log to its row on screen;
- idle CPU of the process tree a minute once the flood is over, against the same launcher after
  1,000 short lines (64 bytes), measured the same way in the same run.

    python3 bench/long_lines_window.py [--build build] [--runs 3] [--seconds 20] [--floods 600,8000]

Each run is one launcher per flood. The agent core is started from the tray menu (a stand-in tray
on the private session bus) once the dashboard is drawn and its log panel opened by a click on
"Show logs" (where the page lays it out is asked of the page run as the page tests run it,
bench/probes/locate_log_panel.js). The stand-in prints the flood, then one line "Warning: flood
over" on the same stream, and ends. That line is the last: its level is drawn in the page's warning
colour, which nothing else on the dashboard has until the launcher logs the core's exit after it;
it is on screen when that colour shows in the window (bench/reference/wait_drawn.c), timed from
the moment the output log holds it."""

import argparse
import subprocess
import time
from pathlib import Path

import benchlib
from flood_window import PeakMemory, lateness_since, percentile

LONG_WIDTH = 65536   # bytes a flood line takes with its line feed
SHORT_WIDTH = 64
FLOODS = (600, 8000)
SHORT = ("1,000 short lines", 1000, SHORT_WIDTH)
FILE_PREFIX_BYTES = 18   # "[HH:MM:SS] [INFO] "
LAST_LINE = "Warning: flood over"
WARNING_COLOUR = "d29922"  # the page's --warning, the colour of a WARN level
MB = 1024 * 1024
SCREEN_TIMEOUT = 120


def build_click(work_dir):
    program = Path(work_dir) / "click"
    subprocess.run(["cc", "-O2", "-o", str(program),
                    str(benchlib.BENCH_DIR / "probes" / "click.c"), "-lX11", "-lXtst"], check=True)
    return program


def locate_log_panel(window):
    """(toggle x, toggle y, last row's level x, y) as the page lays them out at the launcher's
    window size."""
    output = subprocess.run(
        ["node", str(benchlib.BENCH_DIR / "probes" / "locate_log_panel.js"),
         str(benchlib.REPO_DIR), str(window["width"]), str(window["height"])],
        check=True, capture_output=True, text=True, timeout=300).stdout
    fields = {line.split()[0]: [int(v) for v in line.split()[1:]] for line in output.splitlines()}
    if "toggle" not in fields or "level" not in fields or fields.get("scroll", [1])[0] != 0:
        raise RuntimeError("the page did not say where its log panel is, or its open panel "
                           "does not fit the window")
    return (*fields["toggle"], *fields["level"])


def last_line_in_file(log, size_at_least):
    """Whether the output log ends with the last line (read only once it is long enough)."""
    try:
        if log.stat().st_size < size_at_least:
            return False
        with open(log, "rb") as file:
            file.seek(-200, 2)
            return file.read().rstrip(b"\n").endswith(LAST_LINE.encode())
    except OSError:
        return False


def one_run(build, root, tools, lines, width, seconds, layout):
    probe, tray_start, waiter, click, dot = tools
    toggle_x, toggle_y, level_x, level_y = layout
    program, env_extra = benchlib.launcher_home(root, build / "veltrin-launcher")
    latency_file = root / "latency.txt"
    log = root / "home" / ".veltrin" / "launcher_output.log"
    flood_bytes = lines * (width + FILE_PREFIX_BYTES)
    with benchlib.Display() as display:
        env = display.env()
        env.update(env_extra)
        env["VELTRIN_STANDIN_SCRIPT"] = (f"flood-out {lines * width} {width}; out {LAST_LINE}; "
                                         f"exit 0")
        env["VELTRIN_BENCH_LATENCY_FILE"] = str(latency_file)
        launcher = benchlib.start_drawn_launcher(program, env, probe, waiter, dot)
        tray = None
        try:
            time.sleep(1)
            subprocess.run([str(click), str(toggle_x), str(toggle_y), "10"], env=env, check=True)
            time.sleep(2)
            _, idle_start = lateness_since(latency_file, 0)
            time.sleep(5)
            idle, flood_start = lateness_since(latency_file, idle_start)
            web = benchlib.web_process_of(launcher.pid)
            base = (benchlib.rss_bytes(launcher.pid), benchlib.rss_bytes(web) if web else 0)
            peaks = PeakMemory(launcher.pid)
            started = time.monotonic()
            tray = benchlib.start_core_from_tray(tray_start, launcher.pid, env)
            if not benchlib.wait_until(lambda: last_line_in_file(log, flood_bytes), 900,
                                       step=0.01):
                raise RuntimeError("the output log never received the last line")
            in_file = time.monotonic()
            # Around the last row's level, with room for the engines' differences in text layout.
            screen = subprocess.Popen(
                [str(waiter), WARNING_COLOUR, str(SCREEN_TIMEOUT), str(level_x), str(level_y),
                 "24"], env=env, stdout=subprocess.PIPE, text=True)
            on_screen = screen.communicate()[0].strip()
            time.sleep(max(0.0, in_file + 15.6 - time.monotonic()))
            # The probe writes a buffer at a time; its ticks follow one another 10 ms plus their
            # lateness apart, which places each in time from the start of the flood.
            ticks, _ = lateness_since(latency_file, flood_start)
            flood = within(ticks, 0, in_file - started)
            after = within(ticks, in_file + 5 - started, in_file + 15 - started)
            peaks.stop()
            cpu0 = benchlib.tree_cpu(launcher.pid)
            time.sleep(seconds)
            cpu1 = benchlib.tree_cpu(launcher.pid)
        finally:
            if tray is not None:
                benchlib.stop(tray)
            benchlib.stop(launcher, timeout=20)
    return {
        "idle": idle, "flood": flood, "after": after, "seconds": in_file - started,
        "screen": float(on_screen) - in_file if on_screen else None,
        "launcher_growth": (peaks.launcher - base[0]) / MB, "web_growth": (peaks.web - base[1]) / MB,
        "cpu": (cpu1 - cpu0) * 60.0 / seconds,
    }


def within(ticks, start, end):
    """The lateness of the ticks from START to END seconds after the first one began."""
    chosen, clock = [], 0.0
    for lateness in ticks:
        clock += 0.010 + lateness / 1000.0
        if start <= clock <= end:
            chosen.append(lateness)
    return chosen


def seconds_text(seconds):
    return f"not within {SCREEN_TIMEOUT} s" if seconds is None else f"{seconds:.2f} s"


def describe(values):
    return (f"p50 {percentile(values, 0.50):6.1f} ms  p99 {percentile(values, 0.99):6.1f} ms  "
            f"max {max(values, default=0):6.1f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--floods", default=",".join(str(n) for n in FLOODS),
                        help="numbers of long lines, one flood each")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    root = benchlib.temp_root("veltrin-bench-long-lines-")
    try:
        window, dot = benchlib.window_and_dot(root)
        layout = locate_log_panel(window)
        tools = (benchlib.build_latency_probe(root), benchlib.build_tray_start(root),
                 benchlib.build_x_helper("wait_drawn", root), build_click(root), dot)
        floods = [int(n) for n in args.floods.split(",")]
        cases = (SHORT, *((f"{n:,} long lines", n, LONG_WIDTH) for n in floods))
        results = {name: [] for name, _, _ in cases}
        for run in range(args.runs):
            for name, lines, width in cases:
                result = one_run(build, root / f"run{run}-{lines}", tools, lines, width,
                                 args.seconds, layout)
                results[name].append(result)
                print(f"run {run + 1}, {name}: flood {result['seconds']:.1f} s; main loop "
                      f"during it {describe(result['flood'])}, from 5 s after "
                      f"{describe(result['after'])}; growth: launcher "
                      f"{result['launcher_growth']:.0f} MB, web process "
                      f"{result['web_growth']:.0f} MB; last line on screen "
                      f"{seconds_text(result['screen'])} after the file; idle after "
                      f"{result['cpu']:.2f} CPU-s/min", flush=True)
        print(f"\nmedians of {args.runs} runs; window {benchlib.describe_window(window)}; "
              f"load average {Path('/proc/loadavg').read_text().split()[0]}")
        short_cpu = benchlib.median([r["cpu"] for r in results[SHORT[0]]])
        for name, _, _ in cases:
            runs = results[name]
            med = lambda f: benchlib.median([f(r) for r in runs])
            p99 = lambda key: med(lambda r: percentile(r[key], 0.99))
            print(f"  {name}: flood until the output log holds the last line "
                  f"{med(lambda r: r['seconds']):.1f} s")
            print(f"    main-loop p99: idle just before {p99('idle'):.1f} ms, during the flood "
                  f"{p99('flood'):.1f} ms ({benchlib.ratio(p99('flood'), p99('idle')):.1f} x; "
                  f"target under 100 ms), from 5 s after {p99('after'):.1f} ms "
                  f"({benchlib.ratio(p99('after'), p99('idle')):.1f} x; target under 50 ms); "
                  f"max during {med(lambda r: max(r['flood'], default=0)):.1f} ms")
            print(f"    peak memory over what it used just before: launcher "
                  f"{med(lambda r: r['launcher_growth']):.0f} MB, web process "
                  f"{med(lambda r: r['web_growth']):.0f} MB (target: each under 150)")
            shown = [r["screen"] for r in runs]
            screen = (None if None in shown else benchlib.median(shown))
            print(f"    last line on screen {seconds_text(screen)} after the output "
                  f"log held it (target under 2 s)")
            cpu = med(lambda r: r["cpu"])
            print(f"    idle CPU a minute afterwards {cpu:.2f} CPU-s = "
                  f"{benchlib.ratio(cpu, short_cpu):.2f} x the idle after {SHORT[0]} "
                  f"(target at most 1.2 x)")
        return 0
    finally:
        benchlib.remove(root)


if __name__ == "__main__":
    raise SystemExit(main())
