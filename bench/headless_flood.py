#!/usr/bin/env python3
"""1,000,000 lines from the stand-in agent core captured without a window (veltrin-invoke, its
event lines going to /dev/null), against the same stand-in writing the same lines to a file.

    python3 bench/headless_flood.py [--build build] [--runs 5] [--lines 1000000]

Prints the median wall time and CPU of each side and their ratios, and checks that the output log
holds every line, in order."""

import argparse
import os
import subprocess
import time
from pathlib import Path

import benchlib

LINE_BYTES = 64          # the stand-in's flood lines, line feed included
FILE_PREFIX_BYTES = 18   # "[HH:MM:SS] [INFO] "


def reference_run(standin, lines, root):
    out = root / "reference.out"
    env = dict(os.environ, VELTRIN_STANDIN_SCRIPT=f"flood-out {lines * LINE_BYTES}; exit 0")
    start = time.monotonic()
    with open(out, "wb") as sink:
        before = os.times()
        subprocess.run([str(standin), "start", "--config", str(root / "none.toml")],
                       stdout=sink, env=env, check=True)
        after = os.times()
    wall = time.monotonic() - start
    cpu = (after.children_user - before.children_user) + (after.children_system -
                                                           before.children_system)
    out.unlink()
    return wall, cpu


def check_log(log, lines):
    """Every flood line once, in order, each in the file's format."""
    count = 0
    with open(log, "rb") as file:
        for raw in file:
            expected = b"flood line %d " % count
            if raw[FILE_PREFIX_BYTES:FILE_PREFIX_BYTES + len(expected)] != expected:
                return f"line {count + 1} is {raw[:60]!r}"
            count += 1
    return None if count == lines else f"{count} lines instead of {lines}"


def launcher_run(invoke, lines, root):
    program, env_extra = benchlib.launcher_home(root, invoke)
    log = root / "home" / ".veltrin" / "launcher_output.log"
    if log.exists():
        log.unlink()
    script = root / "script"
    script.write_text("start_veltrin\nsleep 600000\n")
    env = dict(os.environ, **env_extra,
               VELTRIN_STANDIN_SCRIPT=f"flood-out {lines * LINE_BYTES}; exit 0")
    expected = lines * (LINE_BYTES + FILE_PREFIX_BYTES)
    start = time.monotonic()
    process = subprocess.Popen([str(program), "--script", str(script)], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    done = benchlib.wait_until(lambda: log.exists() and log.stat().st_size >= expected, 300,
                               step=0.002)
    wall = time.monotonic() - start
    cpu = benchlib.cpu_seconds(process.pid)
    benchlib.stop(process)
    problem = None if done else "the output log never became complete"
    return wall, cpu, problem or check_log(log, lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--lines", type=int, default=1_000_000)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    invoke = build / "veltrin-invoke"
    standin = build / "tools" / "veltrin-core-standin"
    root = benchlib.temp_root("veltrin-bench-flood-")
    try:
        ref_wall, ref_cpu, wall, cpu = [], [], [], []
        for run in range(args.runs):
            w, c = reference_run(standin, args.lines, root)
            ref_wall.append(w)
            ref_cpu.append(c)
            w, c, problem = launcher_run(invoke, args.lines, root / f"run{run}")
            if problem:
                print(f"run {run + 1}: output log wrong: {problem}")
                return 1
            wall.append(w)
            cpu.append(c)
            print(f"run {run + 1}: launcher {w:.3f} s ({c:.2f} CPU-s), "
                  f"reference {ref_wall[-1]:.3f} s ({ref_cpu[-1]:.2f} CPU-s)")
        mw, mc, rw, rc = (benchlib.median(v) for v in (wall, cpu, ref_wall, ref_cpu))
        print(f"\n{args.lines:,} lines captured headless (medians of {args.runs} runs)")
        print(f"  launcher (veltrin-invoke): {mw:.3f} s wall, {mc:.2f} CPU-s of the launcher")
        print(f"  reference (stand-in > file): {rw:.3f} s wall, {rc:.2f} CPU-s")
        print(f"  ratio wall: {benchlib.ratio(mw, rw):.2f} x   (target: within 3 x)")
        print(f"  ratio CPU (launcher / writer): {benchlib.ratio(mc, rc):.2f} x")
        print("  output log: complete and in order in every run")
        return 0
    finally:
        benchlib.remove(root)


if __name__ == "__main__":
    raise SystemExit(main())
