#!/usr/bin/env python3
"""Peak memory and time of build/veltrin-invoke when a service answers without end.

Two kinds of endless answer, each from a loopback server:
- an endless body: a JSON start followed by blanks without end, for the Ollama model listing, the
  browser sign-in's token exchange and the device-code start;
- endless trailers: a whole chunked body, its last chunk, and then trailer lines without end, for
  the connection check (of Ollama, whose check reads the listing), the Ollama model listing, a
  voice model download, the token exchange and the device-code start and poll. The server notes
  the moment it has sent more trailer bytes than the client's header limit (256 KiB); the bench
  prints the time from then to the command's end.

Each run prints the command's reply, its wall time and its peak resident memory (/usr/bin/time
-v), beside a baseline run of the same command against a small, ordinary answer from the same
server, and the ratio of the two (medians of the runs). The token exchange binds the fixed
callback port 1455; a fake xdg-open plays the browser.

    bench/endless_reply.py [--build build] [--runs 3] [--mode body|trailers|all]
"""

import argparse
import json
import os
import re
import socket
import statistics
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import benchlib

ROOT = Path(__file__).resolve().parent.parent
HEAD_LIMIT = 256 * 1024

BODIES = {
    "ollama": ('{"models":[]', '{"models":[]}'),
    "token": ('{"access_token":"a"', '{"access_token":"a"}'),
    "device": ('{"device_code":"d"',
               '{"device_code":"d","user_code":"u","verification_uri":"https://example.test"}'),
    "poll": ('{"error":"authorization_pending"', '{"error":"authorization_pending"}'),
    "voice": (None, "x" * 1000),
}


class Server:
    """Answers every request with `body`, whole (`mode` "small"), followed by blanks for ever
    ("body", from the unfinished `start`) or as a chunked body followed by trailers for ever
    ("trailers")."""

    def __init__(self):
        self.start, self.body, self.mode = "", "", "small"
        self.past_limit = None  # monotonic time the trailers passed the client's header limit
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        head = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        try:
            conn.recv(65536)
            if self.mode == "body":
                conn.sendall(head + b"\r\n" + self.start.encode())
                blanks = b" " * 65536
                while True:
                    conn.sendall(blanks)
            elif self.mode == "trailers":
                body = self.body.encode()
                conn.sendall(head + b"Transfer-Encoding: chunked\r\n\r\n"
                             + b"%x\r\n" % len(body) + body + b"\r\n0\r\n")
                lines = b"".join(b"X-Filler: " + b"x" * 50 + b"\r\n" for _ in range(1000))
                sent = 0
                while True:
                    conn.sendall(lines)
                    sent += len(lines)
                    if sent > HEAD_LIMIT and self.past_limit is None:
                        self.past_limit = time.monotonic()
            else:
                body = self.body.encode()
                conn.sendall(head + b"Content-Length: %d\r\n\r\n" % len(body) + body)
        except OSError:
            pass
        finally:
            conn.close()


def run(invoke, args, env):
    """Runs one command; answers (peak MB, wall seconds, end time, reply line)."""
    start = time.monotonic()
    out = subprocess.run(["/usr/bin/time", "-v", str(invoke), *args], env=env,
                         capture_output=True, text=True, timeout=180)
    end = time.monotonic()
    peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", out.stderr).group(1))
    reply = [line for line in out.stdout.splitlines() if line.startswith(("ok ", "err "))]
    return peak_kb / 1024, end - start, end, reply[-1] if reply else "(no reply)"


def make_home(home, base):
    (home / ".veltrin/voice").mkdir(parents=True)
    (home / ".veltrin/config.toml").write_text(
        f'[[providers]]\nprovider_type = "ollama"\nbase_url = "{base}"\n')
    # The model download needs the speech-to-text program in place; its content does not matter.
    program = home / ".veltrin/voice/whisper"
    program.write_text("#!/bin/sh\n")
    program.chmod(0o755)
    fake = home / "bin"
    benchlib.install_fake_pkill(fake)
    (fake / "xdg-open").write_text(
        "#!/bin/sh\n"
        "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&#]*\\).*/\\1/p')\n"
        "(sleep 0.2; curl -s --noproxy '*' --max-time 30 "
        "\"http://127.0.0.1:1455/auth/callback?code=c&state=$state\") "
        "</dev/null >/dev/null 2>&1 &\nexit 0\n")
    (fake / "xdg-open").chmod(0o755)
    env = dict(os.environ, HOME=str(home), PATH=f"{fake}:{os.environ['PATH']}",
               HOSTNAME="bench-host", OPENAI_OAUTH_CLIENT_ID="bench-client", NO_COLOR="1")
    for key in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
        env.pop(key, None)
    return env


def cases(base):
    voice = {"payload": {"install_whisper": True, "whisper_model": "bench",
                         "install_piper": False, "piper_voice": ""}}
    return {
        "connection check": ("ollama", [
            "validate_setup_provider", '{"payload":{"provider_type":"ollama","api_key":""}}']),
        "ollama listing": ("ollama", [
            "discover_setup_provider_models", '{"payload":{"provider_type":"ollama"}}']),
        "voice download": ("voice", [
            "--voice-from", base, "install_voice", json.dumps(voice)]),
        "token exchange": ("token", [
            "--signin-from", base, "start_setup_oauth", '{"payload":{"provider_type":"openai"}}']),
        "device-code start": ("device", [
            "--signin-from", base, "start_device_code_oauth",
            '{"payload":{"provider_type":"github-copilot"}}']),
        "device-code poll": ("poll", [
            "--signin-from", base, "poll_device_code_oauth",
            '{"payload":{"provider_type":"github-copilot","device_code":"d"}}']),
    }


BODY_CASES = ["ollama listing", "token exchange", "device-code start"]


def measure(invoke, server, env, name, body, args, mode, runs):
    endless_start, whole = BODIES[body]
    base_peaks, base_walls, peaks, walls, lags = [], [], [], [], []
    base_reply = reply = ""
    for _ in range(runs):
        voice_file = Path(env["HOME"]) / ".veltrin/voice/ggml-bench.bin"
        voice_file.unlink(missing_ok=True)
        server.mode, server.body = "small", whole
        peak, wall, _, base_reply = run(invoke, args, env)
        base_peaks.append(peak)
        base_walls.append(wall)
        voice_file.unlink(missing_ok=True)
        server.mode, server.start, server.past_limit = mode, endless_start, None
        peak, wall, end, reply = run(invoke, args, env)
        peaks.append(peak)
        walls.append(wall)
        if server.past_limit is not None:
            lags.append(end - server.past_limit)
    med = statistics.median
    what = "endless body" if mode == "body" else "endless trailers"
    print(f"{name}: {what} peak {med(peaks):.1f} MB (max {max(peaks):.1f}) in "
          f"{med(walls):.2f} s (max {max(walls):.2f}) -> {reply[:100]}")
    if lags:
        print(f"{name}: from the server passing {HEAD_LIMIT // 1024} KiB of trailers to the "
              f"command's end: {med(lags):.2f} s (max {max(lags):.2f})")
    print(f"{name}: baseline (small answer) peak {med(base_peaks):.1f} MB in "
          f"{med(base_walls):.2f} s -> {base_reply[:60]}")
    print(f"{name}: peak ratio {what}/baseline {med(peaks) / med(base_peaks):.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--mode", choices=["body", "trailers", "all"], default="all")
    options = parser.parse_args()
    invoke = Path(options.build).resolve() / "veltrin-invoke"
    server = Server()
    base = f"http://127.0.0.1:{server.port}"
    with tempfile.TemporaryDirectory() as home:
        env = make_home(Path(home), base)
        table = cases(base)
        if options.mode in ("body", "all"):
            print(f"endless body (medians of {options.runs} runs)")
            for name in BODY_CASES:
                measure(invoke, server, env, name, *table[name], "body", options.runs)
        if options.mode in ("trailers", "all"):
            print(f"endless trailers (medians of {options.runs} runs)")
            for name, (body, args) in table.items():
                measure(invoke, server, env, name, body, args, "trailers", options.runs)


if __name__ == "__main__":
    main()
