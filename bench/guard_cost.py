#!/usr/bin/env python3
"""What one process-group guard costs: its memory at rest and its start time.

The guard is the program the launcher carries (built as build/embedded_images/veltrin-guard) and
starts inside each agent core's and build tool's process group. Compared in the same run with
/bin/sleep at rest (memory: a small program of the C library, the smallest a process gets without
a static build) and /bin/true (start: spawned and reaped the same way, so the spawning costs the
same on both sides).

    python3 bench/guard_cost.py [--build DIR] [--runs N]
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def memory_kib(pid):
    """Rss, Pss and private dirty KiB of a process, from smaps_rollup. Private dirty memory is
    what the process holds of its own; clean pages are its program's, shared by every copy."""
    fields = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()[1:]:
        name, value = line.split(":", 1)
        fields[name] = int(value.split()[0])
    return fields["Rss"], fields["Pss"], fields["Private_Dirty"]


def threads_and_libraries(pid):
    threads = int(next(line.split()[1] for line in Path(f"/proc/{pid}/status").read_text().splitlines()
                       if line.startswith("Threads:")))
    libraries = {line.split()[-1] for line in Path(f"/proc/{pid}/maps").read_text().splitlines()
                 if ".so" in line.split()[-1]}
    return threads, len(libraries)


def at_rest(command):
    """Memory of `command` waiting on a pipe (the guard) or sleeping (the reference)."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(command, stdin=read_end, stdout=subprocess.DEVNULL,
                               start_new_session=True)
    os.close(read_end)
    time.sleep(0.3)
    figures = memory_kib(process.pid), threads_and_libraries(process.pid)
    os.close(write_end)  # the guard ends its own (new) group, itself alone
    process.kill()
    process.wait()
    return figures


def as_the_launcher_starts_it(build):
    """Memory of the guard of a running agent core (the stand-in), as veltrin-invoke starts it:
    the launcher's own spawn code, executing the program from its in-memory copy."""
    with tempfile.TemporaryDirectory() as root:
        root = Path(root)
        shutil.copy(build / "veltrin-invoke", root / "veltrin-invoke")
        home = root / "home"
        (home / ".veltrin").mkdir(parents=True)
        (home / "workspace").mkdir()
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        (home / ".veltrin" / "config.toml").write_text(
            f'[server]\nbind = "127.0.0.1"\nport = {port}\n'
            '[[providers]]\nprovider_type = "openai"\nmodel = "gpt-4.1"\n'
            f'[agent]\nworkspace = "{home / "workspace"}"\n')
        invoke = subprocess.Popen([str(root / "veltrin-invoke"), "--script", "-"],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env={**os.environ, "HOME": str(home)})
        invoke.stdin.write(b"start_veltrin {}\nsleep 4000\n")
        invoke.stdin.close()
        figures = None
        deadline = time.monotonic() + 3
        while figures is None and time.monotonic() < deadline:
            time.sleep(0.2)
            for task in Path(f"/proc/{invoke.pid}/task").iterdir():
                for child in (task / "children").read_text().split():
                    if Path(f"/proc/{child}/comm").read_text().strip() == "veltrin-guard":
                        figures = memory_kib(child), threads_and_libraries(child)
        invoke.wait()
        return figures


def start_seconds(command, runs):
    """Median time to spawn `command` with nothing on its input and reap it."""
    times = []
    for _ in range(runs):
        begin = time.perf_counter()
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       start_new_session=True)
        times.append(time.perf_counter() - begin)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--runs", type=int, default=300)
    args = parser.parse_args()
    guard = Path(args.build) / "embedded_images" / "veltrin-guard"
    if not guard.exists():
        raise SystemExit(f"{guard} is missing: build the launcher first")

    print(f"guard program: {guard} ({guard.stat().st_size} bytes, static, without the C library)")
    (g_rss, g_pss, g_private), (g_threads, g_libs) = at_rest([str(guard)])
    (s_rss, s_pss, s_private), (s_threads, s_libs) = at_rest(["/bin/sleep", "600"])
    print(f"at rest   guard: Rss {g_rss} KiB, Pss {g_pss} KiB, private dirty {g_private} KiB, "
          f"{g_threads} thread, {g_libs} shared libraries")
    print(f"at rest   /bin/sleep: Rss {s_rss} KiB, Pss {s_pss} KiB, private dirty {s_private} KiB, "
          f"{s_threads} thread, {s_libs} shared libraries")
    print(f"private dirty memory: guard / sleep = {g_private / s_private:.2f} x")
    launched = as_the_launcher_starts_it(Path(args.build))
    if launched:
        (rss, pss, private), (threads, libs) = launched
        print(f"the agent core's guard in veltrin-invoke: Rss {rss} KiB, Pss {pss} KiB, "
              f"private dirty {private} KiB, {threads} thread, {libs} shared libraries")

    guard_start = start_seconds([str(guard)], args.runs)
    true_start = start_seconds(["/bin/true"], args.runs)
    print(f"start and end, median of {args.runs}: guard {guard_start * 1000:.2f} ms, "
          f"/bin/true {true_start * 1000:.2f} ms; guard / true = {guard_start / true_start:.2f} x")


if __name__ == "__main__":
    main()
