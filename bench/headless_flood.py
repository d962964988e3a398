#!/usr/bin/env python3
"""Lines from the stand-in agent core captured without a window (veltrin-invoke, its event lines
going to /dev/null), against the same stand-in writing the same lines to a file and piped into
`cat` writing them to a file. Three cases: 1,000,000 ASCII lines of 64 bytes, 1,000,000 lines of
64 bytes that are not UTF-8 (two bytes 0xFF each), and 65,536 ASCII lines of 4 KiB.

    python3 bench/headless_flood.py [--build build] [--runs 3] [--lines 1000000]
                                    [--wide-lines 65536] [--cases ascii,invalid,wide]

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


class Case:
    def __init__(self, name, lines, width, invalid):
        self.name, self.lines, self.width, self.invalid = name, lines, width, invalid

    def script(self):
        action = "flood-bad-out" if self.invalid else "flood-out"
        return f"{action} {self.lines * self.width} {self.width}; exit 0"

    def file_line_bytes(self):
        # Each 0xFF becomes U+FFFD, three bytes.
        return FILE_PREFIX_BYTES + self.width + (4 if self.invalid else 0)


def reference_run(standin, case, root, through_cat):
    out = root / "reference.out"
    env = dict(os.environ, VELTRIN_STANDIN_SCRIPT=case.script())
    command = [str(standin), "start", "--config", str(root / "none.toml")]
    start = time.monotonic()
    with open(out, "wb") as sink:
        before = os.times()
        if through_cat:
            writer = subprocess.Popen(command, stdout=subprocess.PIPE, env=env)
            cat = subprocess.Popen(["cat"], stdin=writer.stdout, stdout=sink)
            writer.stdout.close()
            if writer.wait() != 0 or cat.wait() != 0:
                raise RuntimeError("the reference pipeline failed")
        else:
            subprocess.run(command, stdout=sink, env=env, check=True)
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


def launcher_run(invoke, case, root):
    program, env_extra = benchlib.launcher_home(root, invoke)
    log = root / "home" / ".veltrin" / "launcher_output.log"
    if log.exists():
        log.unlink()
    script = root / "script"
    script.write_text("start_veltrin\nsleep 600000\n")
    env = dict(os.environ, **env_extra, VELTRIN_STANDIN_SCRIPT=case.script())
    expected = case.lines * case.file_line_bytes()
    # The launcher writes its agent core out beside itself (and flushes it to disk) at the first
    # start after an install, not at every start: done before the timing, so that the timed run
    # does not wait for the disk to take the reference's file first.
    subprocess.run([str(program), "get_status"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    start = time.monotonic()
    process = subprocess.Popen([str(program), "--script", str(script)], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    done = benchlib.wait_until(lambda: log.exists() and log.stat().st_size >= expected, 300,
                               step=0.002)
    wall = time.monotonic() - start
    cpu = benchlib.cpu_seconds(process.pid)
    benchlib.stop(process)
    problem = None if done else "the output log never became complete"
    return wall, cpu, problem or check_log(log, case.lines)


def run_case(case, invoke, standin, runs, root):
    times = {k: [] for k in ("file", "file_cpu", "cat", "cat_cpu", "launcher", "launcher_cpu",
                             "start")}
    one_line = Case("start-up", 1, case.width, case.invalid)
    for run in range(runs):
        # Interleaved, so the machine's load falls on each side alike.
        w, c = reference_run(standin, case, root, through_cat=False)
        times["file"].append(w)
        times["file_cpu"].append(c)
        w, c, problem = launcher_run(invoke, case, root / f"{case.name}{run}")
        if problem:
            print(f"{case.name} run {run + 1}: output log wrong: {problem}")
            return False
        times["launcher"].append(w)
        times["launcher_cpu"].append(c)
        w, c = reference_run(standin, case, root, through_cat=True)
        times["cat"].append(w)
        times["cat_cpu"].append(c)
        # veltrin-invoke's own start (loading its libraries, finding its agent core written out,
        # starting it): the same run with one line.
        w, _, problem = launcher_run(invoke, one_line, root / f"{case.name}-start{run}")
        if problem:
            print(f"{case.name} run {run + 1}: start-up run wrong: {problem}")
            return False
        times["start"].append(w)
        print(f"{case.name} run {run + 1}: launcher {times['launcher'][-1]:.3f} s "
              f"({times['launcher_cpu'][-1]:.2f} CPU-s), stand-in > file {times['file'][-1]:.3f} s, "
              f"stand-in | cat > file {times['cat'][-1]:.3f} s, one line {times['start'][-1]:.3f} s")
    m = {k: benchlib.median(v) for k, v in times.items()}
    print(f"\n{case.lines:,} lines of {case.width} bytes, {case.name}, captured headless "
          f"(medians of {runs} runs)")
    print(f"  launcher (veltrin-invoke): {m['launcher']:.3f} s wall, {m['launcher_cpu']:.2f} CPU-s "
          f"of the launcher")
    print(f"  stand-in > file: {m['file']:.3f} s wall, {m['file_cpu']:.2f} CPU-s")
    print(f"  stand-in | cat > file: {m['cat']:.3f} s wall, {m['cat_cpu']:.2f} CPU-s (both)")
    print(f"  ratio wall: {benchlib.ratio(m['launcher'], m['file']):.2f} x the stand-in > file, "
          f"{benchlib.ratio(m['launcher'], m['cat']):.2f} x the stand-in | cat > file")
    own = m["launcher"] - m["start"]
    print(f"  launcher less its start-up ({m['start']:.3f} s to capture one line): {own:.3f} s, "
          f"{benchlib.ratio(own, m['cat']):.2f} x the stand-in | cat > file")
    print(f"  ratio CPU (launcher / writer): {benchlib.ratio(m['launcher_cpu'], m['file_cpu']):.2f} x")
    print("  output log: complete and in order in every run\n")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--wide-lines", type=int, default=65_536)
    parser.add_argument("--cases", default="ascii,invalid,wide")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    invoke = build / "veltrin-invoke"
    standin = build / "tools" / "veltrin-core-standin"
    cases = {"ascii": Case("ASCII", args.lines, LINE_BYTES, False),
             "invalid": Case("not UTF-8", args.lines, LINE_BYTES, True),
             "wide": Case("ASCII 4 KiB", args.wide_lines, 4096, False)}
    root = benchlib.temp_root("veltrin-bench-flood-")
    try:
        for name in args.cases.split(","):
            if not run_case(cases[name], invoke, standin, args.runs, root):
                return 1
        return 0
    finally:
        benchlib.remove(root)


if __name__ == "__main__":
    raise SystemExit(main())
