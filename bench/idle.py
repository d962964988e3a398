#!/usr/bin/env python3
"""Idle cost per minute under Xvfb: CPU of the process tree and wake-ups (voluntary context
switches) of the launcher's own process. The launcher with the agent core stopped is measured
against a bare GTK 3 + WebKitGTK 4.1 window showing a copy of the launcher's page with its
dashboard in view and, in place of the page's script, the same 2-second poll of its host; the
launcher with the agent core running (started from the tray menu of a stand-in tray, which also
hosts the icon in the stopped case) against the same bare window whose dashboard turns to running
and pulses its status dot with the page's own stepped pulse (ui/src/status_pulse.js). Every window
runs under the launcher's window conditions (size, decoration, hardware acceleration policy, read
from its sources). The reference window is built by this bench from bench/reference, the tray from
bench/probes. A third launcher case is the core stopped after it printed 1,000 lines (the stand-in
prints them and ends), so the page's 2-second poll answers with a full log list: compared with the
launcher stopped before any output, and with the bare window whose host answers every poll with
that same list (the launcher's own answer, taken from veltrin-invoke), made into a new script
string each time as the simplest host would, and whose page parses it.

    python3 bench/idle.py [--build build] [--runs 3] [--seconds 20]
"""

import argparse
import json
import os
import subprocess
import time
from pathlib import Path

import benchlib


# The names the launcher gives its own threads (the engine's unnamed threads carry the program's).
OWN_THREADS = {"veltrin-monitor", "veltrin-output", "veltrin-pool", "veltrin-wait", "veltrin-build", "veltrin-tray"}

# The stand-in agent core prints 1,000 lines of 64 bytes and ends, leaving a full log list.
PRINT_AND_END = "flood-out 64000 64; exit 0"


def logged_answer(invoke, root):
    """The launcher's own answer to the page's log poll once the stand-in printed its lines and
    ended, in a file."""
    program, env_extra = benchlib.launcher_home(root, invoke)
    env = dict(os.environ, **env_extra, VELTRIN_STANDIN_SCRIPT=PRINT_AND_END)
    output = subprocess.run([str(program), "--script", "-"],
                            input="start_veltrin\nsleep 2000\nget_logs\n", env=env,
                            capture_output=True, text=True, timeout=120, check=True).stdout
    answers = [line[len("ok "):] for line in output.splitlines() if line.startswith("ok [")]
    if not answers or len(json.loads(answers[-1])) != 500:
        raise RuntimeError("veltrin-invoke did not answer get_logs with 500 entries")
    answer = root / "answer.json"
    answer.write_text(answers[-1])
    return answer


def check_core_ended(launcher_pid, log):
    """The stand-in printed its lines and ended: no child but the engine's, every line logged."""
    cores = [pid for pid in benchlib.descendants(launcher_pid)[1:]
             if Path(f"/proc/{pid}/comm").read_text().strip() == "veltrin"]
    lines = sum(1 for line in log.read_bytes().splitlines() if b"flood line" in line)
    if cores or lines != 1000:
        raise RuntimeError(f"the agent core did not print 1,000 lines and end ({lines} lines)")


def measure(command, env_extra, waiter, dot, seconds, tray_start=None, start_core=False,
            ended_core_log=None):
    with benchlib.Display() as display:
        env = display.env()
        env.update(env_extra)
        watcher = subprocess.Popen(benchlib.dashboard_waiter(waiter, dot, 120), env=env,
                                   stdout=subprocess.PIPE, text=True)
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        tray = None
        try:
            if not watcher.communicate()[0].strip():
                raise RuntimeError(f"{command[0]} never drew the dashboard")
            if tray_start is not None:
                tray = benchlib.start_core_from_tray(tray_start, process.pid, env, start=start_core)
            time.sleep(3)
            if ended_core_log is not None:
                check_core_ended(process.pid, ended_core_log)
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
        window = benchlib.launcher_window()
        bare = benchlib.build_reference("bare_window", root)
        waiter = benchlib.build_x_helper("wait_drawn", root)
        tray_start = benchlib.build_tray_start(root)
        dot = benchlib.locate_dashboard_dot(bare, window, root / "locate")
        answer = logged_answer(build / "veltrin-invoke", root / "answer")
        references = {
            "bare window, 2 s poll": benchlib.reference_command(
                bare, benchlib.write_dashboard_page(root / "stopped", poll=True), window),
            "bare window, poll of 500": benchlib.reference_command(
                bare, benchlib.write_dashboard_page(root / "stopped", poll=True), window, answer),
            "bare window, page's pulse": benchlib.reference_command(
                bare, benchlib.write_dashboard_page(root / "running", poll=True,
                                                    running_later=True), window),
        }
        results = {name: [] for name in ["launcher, core stopped", "launcher, core running",
                                         "launcher, stopped after output", *references]}
        for run in range(args.runs):
            for name, command in references.items():
                results[name].append(measure(command, {}, waiter, dot, args.seconds))
            program, env = benchlib.launcher_home(root / f"run{run}", build / "veltrin-launcher")
            results["launcher, core stopped"].append(
                measure([str(program)], env, waiter, dot, args.seconds, tray_start))
            results["launcher, core running"].append(
                measure([str(program)], env, waiter, dot, args.seconds, tray_start,
                        start_core=True))
            program, env = benchlib.launcher_home(root / f"after{run}",
                                                  build / "veltrin-launcher")
            env["VELTRIN_STANDIN_SCRIPT"] = PRINT_AND_END
            results["launcher, stopped after output"].append(
                measure([str(program)], env, waiter, dot, args.seconds, tray_start,
                        start_core=True, ended_core_log=root / f"after{run}" / "home" /
                        ".veltrin" / "launcher_output.log"))
            print(f"run {run + 1}: " + "; ".join(
                f"{name} {values[-1][0]:.2f} CPU-s/min" for name, values in results.items()))
        med = {name: tuple(benchlib.median([v[i] for v in values]) for i in range(4))
               for name, values in results.items()}
        print(f"\nidle per minute (medians of {args.runs} runs of {args.seconds:.0f} s); every "
              f"window {benchlib.describe_window(window)}; the bare window shows the launcher's "
              f"page with its dashboard in view and, for its script, a 2 s poll of its host "
              f"(and, running, the page's pulse stepped 8 times a second)")
        for name, (cpu, wakes, *_) in med.items():
            print(f"  {name:32s} {cpu:6.2f} CPU-s   {wakes:7.0f} wake-ups of the main process")
        stopped, poll = med["launcher, core stopped"], med["bare window, 2 s poll"]
        print(f"  core stopped / bare window with the same poll: "
              f"{benchlib.ratio(stopped[0], poll[0]):.2f} x CPU   (target: within 2 x)")
        after = med["launcher, stopped after output"]
        print(f"  core stopped after 1,000 lines / core stopped before any output: "
              f"{benchlib.ratio(after[0], stopped[0]):.2f} x CPU   (the page's poll answered "
              f"with 500 entries instead of none)")
        poll500 = med["bare window, poll of 500"]
        print(f"  core stopped after 1,000 lines / bare window whose poll is answered with the same "
              f"500 entries: {benchlib.ratio(after[0], poll500[0]):.2f} x CPU   (what the same "
              f"answer costs the bare window: {benchlib.ratio(poll500[0], poll[0]):.2f} x its "
              f"empty one)")
        running, pulse = med["launcher, core running"], med["bare window, page's pulse"]
        print(f"  core running / bare window with the same poll and the page's stepped pulse: "
              f"{benchlib.ratio(running[0], pulse[0]):.2f} x CPU   (launcher {running[0]:.2f} "
              f"CPU-s; target: at most 3.4, a tenth of the 34 measured before)")
        print(f"  wake-ups of the launcher's process, core running / stopped: "
              f"{benchlib.ratio(running[1], stopped[1]):.2f} x (target: at most 1 x); of the bare "
              f"window, pulse / poll: {benchlib.ratio(pulse[1], poll[1]):.2f} x")
        print(f"    the launcher's own threads (monitor, output readers, worker pool): "
              f"{stopped[2]:.0f} stopped, {running[2]:.0f} running = "
              f"{benchlib.ratio(running[2], stopped[2]):.2f} x")
        print(f"    the main thread (where GTK puts the pulse's frames on screen): "
              f"{stopped[3]:.0f} stopped, {running[3]:.0f} running (bare window {poll[3]:.0f} / "
              f"{pulse[3]:.0f}); the rest are the engine's threads")
        print(f"  what the pulse costs the bare window, pulse / poll: "
              f"{benchlib.ratio(pulse[0], poll[0]):.2f} x CPU")
        return 0
    finally:
        benchlib.remove(root)


if __name__ == "__main__":
    raise SystemExit(main())
