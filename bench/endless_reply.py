#!/usr/bin/env python3
"""Peak memory of build/veltrin-invoke when a service answers with a body that never ends.

For the Ollama model listing, the browser sign-in's token exchange and the device-code start, a
loopback server answers with a JSON start followed by blanks without end. Each run prints the
command's reply, its wall time and its peak resident memory (/usr/bin/time -v), beside a baseline
run of the same command against a small, ordinary answer from the same server, and the ratio of
the two. The token exchange binds the fixed callback port 1455; a fake xdg-open plays the browser.

    bench/endless_reply.py [BUILD_DIR]
"""

import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
INVOKE = BUILD / "veltrin-invoke"

BODIES = {
    "ollama": ('{"models":[]', '{"models":[]}'),
    "token": ('{"access_token":"a"', '{"access_token":"a"}'),
    "device": ('{"device_code":"d"',
               '{"device_code":"d","user_code":"u","verification_uri":"https://example.test"}'),
}


class Server:
    """Answers every request with `start`, then `endless` decides: blanks for ever or the end."""

    def __init__(self):
        self.start, self.endless = "", False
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
        try:
            conn.recv(65536)
            if self.endless:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
                             + self.start.encode())
                blanks = b" " * 65536
                while True:
                    conn.sendall(blanks)
            else:
                body = self.start.encode()
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(body) + body)
        except OSError:
            pass
        finally:
            conn.close()


def run(args, env):
    out = subprocess.run(["/usr/bin/time", "-v", str(INVOKE), *args], env=env,
                         capture_output=True, text=True, timeout=120)
    peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", out.stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", out.stderr).group(1)
    reply = [line for line in out.stdout.splitlines() if line.startswith(("ok ", "err "))]
    return peak_kb / 1024, wall, reply[-1] if reply else "(no reply)"


def main():
    server = Server()
    base = f"http://127.0.0.1:{server.port}"
    with tempfile.TemporaryDirectory() as home:
        home = Path(home)
        (home / ".veltrin").mkdir()
        (home / ".veltrin/config.toml").write_text(
            f'[[providers]]\nprovider_type = "ollama"\nbase_url = "{base}"\n')
        fake = home / "bin"
        fake.mkdir()
        (fake / "xdg-open").write_text(
            "#!/bin/sh\n"
            "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&#]*\\).*/\\1/p')\n"
            "(sleep 0.2; curl -s --noproxy '*' --max-time 30 "
            "\"http://127.0.0.1:1455/auth/callback?code=c&state=$state\") "
            "</dev/null >/dev/null 2>&1 &\nexit 0\n")
        (fake / "xdg-open").chmod(0o755)
        env = dict(os.environ, HOME=str(home), PATH=f"{fake}:{os.environ['PATH']}",
                   HOSTNAME="bench-host", OPENAI_OAUTH_CLIENT_ID="bench-client")
        for key in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
            env.pop(key, None)
        cases = [
            ("ollama listing", "ollama",
             ["discover_setup_provider_models", '{"payload":{"provider_type":"ollama"}}']),
            ("token exchange", "token",
             ["--signin-from", base, "start_setup_oauth", '{"payload":{"provider_type":"openai"}}']),
            ("device-code start", "device",
             ["--signin-from", base, "start_device_code_oauth",
              '{"payload":{"provider_type":"github-copilot"}}']),
        ]
        for name, body, args in cases:
            endless_start, whole = BODIES[body]
            server.start, server.endless = whole, False
            base_mb, base_wall, base_reply = run(args, env)
            server.start, server.endless = endless_start, True
            peak_mb, wall, reply = run(args, env)
            print(f"{name}: endless body peak {peak_mb:.1f} MB in {wall} -> {reply[:100]}")
            print(f"{name}: baseline (small answer) peak {base_mb:.1f} MB in {base_wall} -> "
                  f"{base_reply[:60]}")
            print(f"{name}: peak ratio endless/baseline {peak_mb / base_mb:.2f}")


if __name__ == "__main__":
    main()
