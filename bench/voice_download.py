#!/usr/bin/env python3
"""A voice model download by the launcher (`veltrin-invoke --voice-from` running install_voice)
against `curl -o` of the same file from the same loopback server, in the same run: throughput
and peak memory (the process's RSS high-water mark from wait4) for a 100 MiB and a 1 GiB file.
Neither time counts process start-up: the launcher's runs from the moment the command is sent
to its reply (the launcher is long running), curl's is its own transfer time. The launcher's includes the flush to
disk that makes the file survive a crash; curl leaves its file in the page cache, so the bench
also prints curl followed by a flush of its file, the like-for-like figure, and the disk's own
pace for a file that must survive a crash: `dd oflag=direct conv=fsync` of as many zeros into
the same folder, no network at all (dd writes one block at a time, so a writer that keeps more
on its way to the disk can beat it a little). The files are generated in a temporary folder and
removed at the end.

    python3 bench/voice_download.py [--build build] [--runs 3] [--sizes 100,1024]
                                    [--server python|lighttpd]
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import time
from pathlib import Path

import benchlib

BLOCK = 1 << 20


def write_file(path, mib):
    # Random bytes, so nothing on the way can shortcut the body; one block repeated is enough.
    block = os.urandom(BLOCK)
    with open(path, "wb") as out:
        for _ in range(mib):
            out.write(block)


def start_server(folder):
    """A plain http.server on a free loopback port, in a process of its own; answers it and the
    base URL."""
    server = subprocess.Popen(
        [sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
         str(folder), "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = server.stdout.readline()
    # "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
    port = int(line.split(" port ")[1].split()[0])
    return server, f"http://127.0.0.1:{port}"


def start_lighttpd(folder, root):
    """lighttpd serving the folder on a free loopback port, in the foreground of a process of its
    own; answers it and the base URL. lighttpd takes no port 0, so a free one is picked first."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    config = root / "lighttpd.conf"
    config.write_text(
        f'server.document-root = "{folder}"\n'
        f'server.bind = "127.0.0.1"\n'
        f"server.port = {port}\n"
        f'server.errorlog = "{root / "lighttpd.log"}"\n'
        'mimetype.assign = (".bin" => "application/octet-stream")\n')
    server = subprocess.Popen(["lighttpd", "-D", "-f", str(config)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if server.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("lighttpd did not start (is it installed?)")
            time.sleep(0.05)
    return server, f"http://127.0.0.1:{port}"


def timed(command, env, log):
    """Runs the command to its end; answers (wall seconds, peak RSS bytes, exit status)."""
    with open(log, "wb") as out:
        start = time.monotonic()
        process = subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss * 1024, process.returncode


def launcher_run(invoke, base, model, root):
    """One install_voice in a started veltrin-invoke: the time runs from the moment the command
    is sent to its reply, as in the launcher, which is running long before a download starts."""
    home, bin_dir = root / "home", root / "bin"
    voice_dir = home / ".veltrin" / "voice"
    voice_dir.mkdir(parents=True)
    # The model download needs the speech-to-text program in place; its content does not matter.
    program = voice_dir / "whisper"
    program.write_text("#!/bin/sh\n")
    program.chmod(0o755)
    benchlib.install_fake_pkill(bin_dir)
    env = dict(os.environ, HOME=str(home), PATH=f"{bin_dir}:{os.environ.get('PATH', '')}",
               NO_COLOR="1")
    payload = {"payload": {"install_whisper": True, "whisper_model": model,
                           "install_piper": False, "piper_voice": ""}}
    process = subprocess.Popen([str(invoke), "--voice-from", base, "--script", "-"], env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    # The launcher reads each script line once the one before it is answered: the first reply
    # shows that start-up is over, and the timer starts as the download's command is sent.
    process.stdin.write("check_voice_status\n")
    process.stdin.flush()
    first = process.stdout.readline()
    start = time.monotonic()
    process.stdin.write(f"install_voice {json.dumps(payload)}\n")
    process.stdin.close()
    reply = ""
    for line in process.stdout:
        if line.startswith(("ok ", "err ")):
            reply = line.strip()
            break
    elapsed = time.monotonic() - start
    process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    target = voice_dir / f"ggml-{model}.bin"
    if not first.startswith("ok ") or not reply.startswith("ok ") or process.returncode != 0 \
            or not target.exists():
        raise RuntimeError(f"launcher download failed: {first.strip()} / {reply}")
    size = target.stat().st_size
    benchlib.remove(root)
    return elapsed, usage.ru_maxrss * 1024, size


def curl_run(base, model, root):
    """`curl -o`, timed by curl itself from the transfer's start to its end (its `time_total`),
    so neither side counts its process start-up."""
    root.mkdir(parents=True)
    target = root / "download.bin"
    log = root / "curl.log"
    _, peak, status = timed(
        ["curl", "-sS", "-w", "%{time_total}\\n", "-o", str(target), f"{base}/ggml-{model}.bin"],
        dict(os.environ), log)
    if status != 0:
        raise RuntimeError(f"curl failed: {log.read_text()}")
    elapsed = float(log.read_text().split()[-1])
    # What a download that must survive a crash adds: the flush of the file to disk.
    start = time.monotonic()
    fd = os.open(target, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
    flushed = elapsed + time.monotonic() - start
    size = target.stat().st_size
    benchlib.remove(root)
    return elapsed, flushed, peak, size


def disk_run(mib, root):
    """`dd` writing `mib` MiB of zeros past the page cache in 4 MiB blocks and flushing the file,
    in the folder the launcher's runs write to: the disk's own pace for a file that must
    survive a crash."""
    root.mkdir(parents=True)
    target = root / "disk.bin"
    start = time.monotonic()
    subprocess.run(["dd", "if=/dev/zero", f"of={target}", "bs=4M", "iflag=count_bytes",
                    f"count={mib * BLOCK}", "oflag=direct", "conv=fsync"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    size = target.stat().st_size
    benchlib.remove(root)
    return elapsed, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="100,1024", help="file sizes in MiB")
    parser.add_argument("--server", choices=["python", "lighttpd"], default="python",
                        help="what serves the files: Python's http.server or lighttpd")
    args = parser.parse_args()
    invoke = Path(args.build).resolve() / "veltrin-invoke"
    sizes = [int(s) for s in args.sizes.split(",")]
    root = benchlib.temp_root("veltrin-bench-download-")
    served = root / "served"
    served.mkdir()
    server = None
    try:
        for mib in sizes:
            write_file(served / f"ggml-bench{mib}.bin", mib)
        if args.server == "lighttpd":
            server, base = start_lighttpd(served, root)
        else:
            server, base = start_server(served)
        load_before = Path("/proc/loadavg").read_text().split()[:3]
        results = {}
        for mib in sizes:
            model = f"bench{mib}"
            expected = mib * BLOCK
            launcher, curl, curl_flushed, disk = [], [], [], []
            for run in range(args.runs):
                # Alternate who goes first, so neither always meets a warmer cache.
                order = ["launcher", "curl"] if run % 2 == 0 else ["curl", "launcher"]
                order.append("disk")
                for who in order:
                    place = root / f"{who}-{mib}-{run}"
                    # The file system is mounted with discard: the removal of the run before
                    # would otherwise be committed, and its blocks discarded, inside this one's
                    # flush (the launcher's or curl's).
                    os.sync()
                    if who == "launcher":
                        t, p, size = launcher_run(invoke, base, model, place)
                        launcher.append((t, p))
                    elif who == "disk":
                        t, size = disk_run(mib, place)
                        disk.append(t)
                    else:
                        t, f, p, size = curl_run(base, model, place)
                        curl.append((t, p))
                        curl_flushed.append(f)
                    if size != expected:
                        raise RuntimeError(f"{who} wrote {size} bytes, expected {expected}")
                lt, lp = launcher[-1]
                ct, cp = curl[-1]
                print(f"{mib} MiB run {run + 1}: launcher {expected / lt / 2**20:.0f} MiB/s, "
                      f"peak {lp / 2**20:.1f} MiB; curl {expected / ct / 2**20:.0f} MiB/s, "
                      f"peak {cp / 2**20:.1f} MiB; curl + flush "
                      f"{expected / curl_flushed[-1] / 2**20:.0f} MiB/s; disk alone "
                      f"{expected / disk[-1] / 2**20:.0f} MiB/s", flush=True)
            results[mib] = {
                "launcher_rate": expected / benchlib.median([t for t, _ in launcher]),
                "curl_rate": expected / benchlib.median([t for t, _ in curl]),
                "flushed_rate": expected / benchlib.median(curl_flushed),
                "disk_rate": expected / benchlib.median(disk),
                "launcher_peak": benchlib.median([p for _, p in launcher]),
                "curl_peak": benchlib.median([p for _, p in curl]),
            }
        load_after = Path("/proc/loadavg").read_text().split()[:3]

        served_by = "lighttpd" if args.server == "lighttpd" else "http.server"
        print(f"\nvoice model download from a loopback {served_by} (medians of {args.runs} runs)")
        for mib, r in results.items():
            print(f"  {mib} MiB: launcher {r['launcher_rate'] / 2**20:.0f} MiB/s, "
                  f"curl -o {r['curl_rate'] / 2**20:.0f} MiB/s, "
                  f"ratio {benchlib.ratio(r['launcher_rate'], r['curl_rate']):.2f} x "
                  f"(target: at least 0.90 x); peak RSS launcher {r['launcher_peak'] / 2**20:.1f} "
                  f"MiB, curl {r['curl_peak'] / 2**20:.1f} MiB")
            print(f"    like for like, curl -o then a flush of its file: "
                  f"{r['flushed_rate'] / 2**20:.0f} MiB/s, launcher ratio "
                  f"{benchlib.ratio(r['launcher_rate'], r['flushed_rate']):.2f} x")
            print(f"    the disk alone, dd of as many bytes past the page cache then a flush: "
                  f"{r['disk_rate'] / 2**20:.0f} MiB/s, launcher ratio "
                  f"{benchlib.ratio(r['launcher_rate'], r['disk_rate']):.2f} x")
        if len(sizes) >= 2:
            small, large = results[min(sizes)], results[max(sizes)]
            grows = (large["launcher_peak"] - small["launcher_peak"]) / 2**20
            print(f"  launcher peak RSS, {max(sizes)} MiB less {min(sizes)} MiB: {grows:+.1f} MiB "
                  f"(target: less than 10 MiB apart)")
        print(f"  load average before {' '.join(load_before)}, after {' '.join(load_after)}; "
              f"{os.cpu_count()} CPUs")
        return 0
    finally:
        if server is not None:
            benchlib.stop(server)
        benchlib.remove(root)


if __name__ == "__main__":
    raise SystemExit(main())
