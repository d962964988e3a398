#!/usr/bin/env python3
"""The newest 250 entries of a large output log (get_log_file_tail with limit 250, run by
veltrin-invoke) against `wc -l` and `tail -n 250` of the same file, for a 300 MB and a 2 GB log held
in the page cache. The command's own time is veltrin-invoke's time for it less its time for
get_status (start-up and shut-down of the tool).

    python3 bench/log_tail.py [--build build] [--runs 3] [--sizes 300,2000]

Prints the median of each and the ratio of the command's own time to `wc -l` (target: at most
1.3 x), and checks that the answer is the file's newest 250 entries."""

import argparse
import json
import shutil
import subprocess
import time
from pathlib import Path

import benchlib

LINE = "[12:34:56] [INFO] request {:>10} served in 12 ms for client 127.0.0.1 with status 200\n"
MB = 1000 * 1000


def write_log(path, size):
    """`size` bytes of log lines (the last one whole), written in large pieces."""
    lines_per_piece = 100_000
    with open(path, "w") as out:
        index = 0
        while out.tell() < size:
            out.write("".join(LINE.format(index + i) for i in range(lines_per_piece)))
            index += lines_per_piece
    return index


def timed(command, env):
    start = time.monotonic()
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            check=True)
    return time.monotonic() - start, result.stdout


def check_answer(output, lines):
    for line in output.decode().splitlines():
        if line.startswith("ok "):
            entries = json.loads(line[3:])
            expected = [f"request {i:>10} served" for i in range(lines - 250, lines)]
            got = [entry["message"][:len(expected[0])] for entry in entries]
            return None if got == expected else f"answer {got[:2]}... is not the newest entries"
    return f"no answer: {output[:200]!r}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="300,2000", help="log sizes in MB")
    args = parser.parse_args()
    invoke = Path(args.build).resolve() / "veltrin-invoke"
    root = benchlib.temp_root("veltrin-bench-tail-")
    try:
        program, env_extra = benchlib.launcher_home(root, invoke)
        env = dict(__import__("os").environ, **env_extra)
        log = root / "home" / ".veltrin" / "launcher_output.log"
        log.parent.mkdir(parents=True, exist_ok=True)
        for size_mb in (int(s) for s in args.sizes.split(",")):
            free = shutil.disk_usage(root).free
            if free < size_mb * MB * 2:
                print(f"{size_mb} MB: skipped, only {free // MB} MB free")
                continue
            lines = write_log(log, size_mb * MB)
            subprocess.run(["cat", str(log)], stdout=subprocess.DEVNULL, check=True)  # page cache
            times = {"wc": [], "tail": [], "status": [], "command": [], "own": []}
            for run in range(args.runs):
                times["wc"].append(timed(["wc", "-l", str(log)], env)[0])
                times["status"].append(timed([str(program), "get_status"], env)[0])
                wall, output = timed([str(program), "get_log_file_tail", '{"limit":250}'], env)
                problem = check_answer(output, lines)
                if problem:
                    print(f"{size_mb} MB: {problem}")
                    return 1
                times["command"].append(wall)
                times["own"].append(wall - times["status"][-1])
                times["tail"].append(timed(["tail", "-n", "250", str(log)], env)[0])
            wc, tail, status, command, own = (benchlib.median(times[k])
                                              for k in ("wc", "tail", "status", "command", "own"))
            print(f"\n{log.stat().st_size / MB:.0f} MB log, {lines:,} lines, in the page cache "
                  f"(medians of {args.runs} runs, interleaved)")
            print(f"  get_log_file_tail limit 250: {command * 1000:.1f} ms, get_status "
                  f"{status * 1000:.1f} ms; the command's own time (the difference within each "
                  f"run): {own * 1000:.1f} ms")
            print(f"  wc -l: {wc * 1000:.1f} ms   tail -n 250: {tail * 1000:.1f} ms")
            print(f"  ratio own time / wc -l: {benchlib.ratio(own, wc):.2f} x   (target: at most "
                  f"1.3 x); / tail -n 250: {benchlib.ratio(own, tail):.1f} x")
            print("  answer: the newest 250 entries in every run")
            log.unlink()
        return 0
    finally:
        benchlib.remove(root)


if __name__ == "__main__":
    raise SystemExit(main())
