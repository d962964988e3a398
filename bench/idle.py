#!/usr/bin/env python3
"""Idle cost per minute under Xvfb: CPU of the process tree and wake-ups (voluntary context
switches) of the launcher's own process, for the launcher with the agent core stopped against a
bare GTK 3 + WebKitGTK 4.1 window given the same 2-second poll, and for a bare window drawing the
status pulse as a CSS animation with the page's own styles (ui/styles.css) and the same pulse with
its glow as a composited layer (will-change), against the launcher with the agent core running (the
core started from the tray menu of a stand-in tray, which also hosts the icon in the stopped case).
The reference windows are built by this bench from bench/reference and bench/probes.

    python3 bench/idle.py [--build build] [--runs 3] [--seconds 20]
"""

import argparse
import subprocess
import time
from pathlib import Path

import benchlib

POLL = "<script>setInterval(() => { document.getElementById('t').textContent = Date.now(); }, 2000);</script>"
# The pulse as a CSS animation, as the page drew it before stepping it from its script: opacity
# 1 -> 0.5 -> 1 over 2 s, ease-in-out, endless, on the dot with its glow.
CSS_PULSE = """.status-card.running .status-dot { animation: status-pulse 2s ease-in-out infinite; }
@keyframes status-pulse { 0% { opacity: 1; } 50% { opacity: 0.5; } 100% { opacity: 1; } }"""
LAYER_PULSE = CSS_PULSE + ".status-card.running .status-dot { will-change: opacity; }"


# The names the launcher gives its own threads (the engine's unnamed threads carry the program's).
OWN_THREADS = {"veltrin-monitor", "veltrin-output", "veltrin-pool", "veltrin-wait", "veltrin-build", "veltrin-tray"}


def pulse_page(css, extra_css=""):
    return f"""<!doctype html><html><head><meta charset="utf-8"><style>{css}
body {{ background: #0a0a0a; }} {extra_css}</style></head><body><main style="padding:24px">
<div class="status-card running"><span class="status-dot"></span><span class="status-label">Running</span>
</div><p id="t"></p></main>{POLL}</body></html>"""


def measure(command, env_extra, waiter, seconds, tray_start=None, start_core=False):
    with benchlib.Display() as display:
        env = display.env()
        env.update(env_extra)
        watcher = subprocess.Popen([str(waiter), benchlib.PAGE_BACKGROUND, "120"], env=env,
                                   stdout=subprocess.PIPE, text=True)
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        tray = None
        try:
            if not watcher.communicate()[0].strip():
                raise RuntimeError(f"{command[0]} was never drawn")
            if tray_start is not None:
                tray = benchlib.start_core_from_tray(tray_start, process.pid, env, start=start_core)
            time.sleep(3)
            cpu0, wakes0 = benchlib.tree_cpu(process.pid), benchlib.context_switches(process.pid)
            threads0 = benchlib.context_switches_by_thread(process.pid)
            time.sleep(seconds)
            cpu1, wakes1 = benchlib.tree_cpu(process.pid), benchlib.context_switches(process.pid)
            threads1 = benchlib.context_switches_by_thread(process.pid)
        finally:
            if tray is not None:
                benchlib.stop(tray)
            benchlib.stop(process, timeout=20)
        scale = 60.0 / seconds
        # The launcher's own named threads and the main thread; threads started meanwhile count
        # from zero.
        own = main_thread = 0
        for tid, (name, switches) in threads1.items():
            woken = switches - threads0.get(tid, (name, 0))[1]
            if name in OWN_THREADS:
                own += woken
            elif tid == process.pid:
                main_thread = woken
        return ((cpu1 - cpu0) * scale, (wakes1 - wakes0) * scale, own * scale,
                main_thread * scale)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    root = benchlib.temp_root("veltrin-bench-idle-")
    try:
        bare = benchlib.build_reference("bare_window", root)
        waiter = benchlib.build_x_helper("wait_drawn", root)
        tray_start = benchlib.build_tray_start(root)
        css = (benchlib.BENCH_DIR.parent / "ui" / "styles.css").read_text()
        pages = {
            "bare window, 2 s poll": benchlib.BARE_PAGE.replace(
                "</body>", '<p id="t"></p>' + POLL + "</body>"),
            "bare window, page's pulse": pulse_page(css, CSS_PULSE),
            "bare window, layered pulse": pulse_page(css, LAYER_PULSE),
        }
        results = {name: [] for name in ["launcher, core stopped", "launcher, core running", *pages]}
        for run in range(args.runs):
            for name, html in pages.items():
                page = root / f"page{len(name)}.html"
                page.write_text(html)
                results[name].append(measure([str(bare), str(page)], {}, waiter, args.seconds))
            program, env = benchlib.launcher_home(root / f"run{run}", build / "veltrin-launcher")
            results["launcher, core stopped"].append(
                measure([str(program)], env, waiter, args.seconds, tray_start))
            results["launcher, core running"].append(
                measure([str(program)], env, waiter, args.seconds, tray_start, start_core=True))
            print(f"run {run + 1}: " + "; ".join(
                f"{name} {values[-1][0]:.2f} CPU-s/min" for name, values in results.items()))
        med = {name: tuple(benchlib.median([v[i] for v in values]) for i in range(4))
               for name, values in results.items()}
        print(f"\nidle per minute (medians of {args.runs} runs of {args.seconds:.0f} s)")
        for name, (cpu, wakes, *_) in med.items():
            print(f"  {name:28s} {cpu:6.2f} CPU-s   {wakes:7.0f} wake-ups of the main process")
        stopped, poll = med["launcher, core stopped"], med["bare window, 2 s poll"]
        print(f"  core stopped / bare window with the same poll: "
              f"{benchlib.ratio(stopped[0], poll[0]):.2f} x CPU   (target: within 2 x)")
        running = med["launcher, core running"]
        pulse, layer = med["bare window, page's pulse"], med["bare window, layered pulse"]
        print(f"  core running: {running[0]:.2f} CPU-s (target: at most 3.4, a tenth of the "
              f"34 measured before); against the bare window drawing the page's pulse: "
              f"{benchlib.ratio(running[0], pulse[0]):.2f} x (target: at most 1 x)")
        print(f"  wake-ups of the launcher's process, core running / stopped: "
              f"{benchlib.ratio(running[1], stopped[1]):.2f} x (target: at most 1 x)")
        print(f"    the launcher's own threads (monitor, output readers, worker pool): "
              f"{stopped[2]:.0f} stopped, {running[2]:.0f} running = "
              f"{benchlib.ratio(running[2], stopped[2]):.2f} x")
        print(f"    the main thread (where GTK puts the pulse's frames on screen): "
              f"{stopped[3]:.0f} stopped, {running[3]:.0f} running; the rest are the engine's "
              f"threads")
        print(f"  page's pulse / bare window with the same poll: "
              f"{benchlib.ratio(pulse[0], poll[0]):.2f} x CPU")
        print(f"  layered pulse / page's pulse: {benchlib.ratio(layer[0], pulse[0]):.2f} x CPU")
        return 0
    finally:
        benchlib.remove(root)


if __name__ == "__main__":
    raise SystemExit(main())
