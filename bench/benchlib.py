"""Helpers the benchmarks share: medians, process CPU and memory from /proc, a private X server
and session bus, a fake pkill, building the reference programs from bench/reference, the
launcher's window conditions read from its sources, and the reference copy of its dashboard."""

import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b else float("inf")


def cpu_seconds(pid):
    """User plus system CPU of one process (all its threads), in seconds; 0 once it is gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def rss_bytes(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def context_switches(pid):
    """Voluntary context switches of every thread: each is a sleep that ended, i.e. a wake-up."""
    total = 0
    try:
        for task in Path(f"/proc/{pid}/task").iterdir():
            for line in (task / "status").read_text().splitlines():
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def context_switches_by_thread(pid):
    """{thread id: (thread name, voluntary context switches)} of every thread of the process."""
    found = {}
    try:
        for task in Path(f"/proc/{pid}/task").iterdir():
            try:
                name = (task / "comm").read_text().strip()
                for line in (task / "status").read_text().splitlines():
                    if line.startswith("voluntary_ctxt_switches:"):
                        found[int(task.name)] = (name, int(line.split()[1]))
            except OSError:
                continue  # the thread ended meanwhile
    except OSError:
        pass
    return found


def descendants(pid):
    """The process and every process below it."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def tree_rss(pid):
    return sum(rss_bytes(p) for p in descendants(pid))


def tree_cpu(pid):
    return sum(cpu_seconds(p) for p in descendants(pid))


def install_fake_pkill(bin_dir):
    """The launcher ends stray agent cores with pkill; here that must never reach real ones."""
    bin_dir.mkdir(parents=True, exist_ok=True)
    pkill = bin_dir / "pkill"
    pkill.write_text("#!/bin/sh\nexit 1\n")
    pkill.chmod(0o755)


def stop(process, timeout=5):
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def build_reference(name, work_dir):
    """Compiles bench/reference/NAME.c against GTK 3 and WebKitGTK 4.1; answers the program."""
    source = BENCH_DIR / "reference" / f"{name}.c"
    program = Path(work_dir) / name
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"],
                           check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", str(program), str(source), *flags], check=True)
    return program


def build_x_helper(name, work_dir):
    """Compiles bench/reference/NAME.c against Xlib; answers the program."""
    program = Path(work_dir) / name
    subprocess.run(["cc", "-O2", "-o", str(program), str(BENCH_DIR / "reference" / f"{name}.c"),
                    "-lX11"], check=True)
    return program


def build_preload_probe(name, work_dir):
    """Compiles bench/probes/NAME.c (against GLib) into a library to preload into the launcher."""
    library = Path(work_dir) / f"{name}.so"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "glib-2.0"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", str(library),
                    str(BENCH_DIR / "probes" / f"{name}.c"), *flags], check=True)
    return library


def build_latency_probe(work_dir):
    return build_preload_probe("loop_latency", work_dir)


def build_tray_start(work_dir):
    """Compiles bench/probes/tray_start.cpp with the display tests' stand-in tray."""
    program = Path(work_dir) / "tray_start"
    tests = BENCH_DIR.parent / "tests"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gio-2.0"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["c++", "-std=c++20", "-O2", "-I", str(tests), "-o", str(program),
                    str(BENCH_DIR / "probes" / "tray_start.cpp"),
                    str(tests / "gui" / "support" / "notifier_watcher.cpp"), *flags], check=True)
    return program


def start_core_from_tray(tray_start, launcher_pid, env, timeout=60, start=True):
    """Chooses Start Veltrin in the launcher's tray menu (or, with start=False, only hosts the
    icon) and answers the stand-in tray, which must stay alive (and be stopped) for as long as the
    launcher runs."""
    mode = "start" if start else "host"
    tray = subprocess.Popen([str(tray_start), str(launcher_pid), str(timeout), mode], env=env,
                            stdout=subprocess.PIPE, text=True)
    if tray.stdout.readline().strip() != ("started" if start else "hosting"):
        stop(tray)
        raise RuntimeError("the stand-in tray could not " + (
            "start the agent core" if start else "host the icon"))
    return tray


def web_process_of(pid):
    """The launcher's WebKit web process (the largest of its WebKit children), or None."""
    best = None
    for child in descendants(pid)[1:]:
        try:
            name = Path(f"/proc/{child}/comm").read_text().strip()
        except OSError:
            continue
        if name.startswith("WebKitWebProces") and (best is None or
                                                   rss_bytes(child) > rss_bytes(best)):
            best = child
    return best


class Display:
    """A private Xvfb and session bus for one benchmark."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            self.display = ":" + reader.readline().strip()
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], check=True, capture_output=True, text=True)
        lines = bus.stdout.split()
        self.bus_address, self.bus_pid = lines[0], int(lines[1])

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env["DISPLAY"] = self.display
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def close(self):
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except OSError:
            pass
        stop(self.xvfb)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def link_or_copy(source, target):
    """The launcher extracts its agent core beside itself, so each run gets its own folder."""
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def temp_root(prefix):
    return Path(tempfile.mkdtemp(prefix=prefix))


def remove(path):
    shutil.rmtree(path, ignore_errors=True)


def wait_until(condition, timeout, step=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


REPO_DIR = BENCH_DIR.parent


def launcher_window():
    """The conditions the launcher's main window runs under, read from the launcher's own sources
    so that a reference window cannot drift from them: {width, height, decorated, policy}, policy
    being the web view's hardware acceleration policy as bare_window takes it ("never", "always",
    "on-demand"). Fails when the sources no longer say it in the form looked for."""
    context = (REPO_DIR / "src" / "shell" / "app_context.cpp").read_text()
    window = (REPO_DIR / "src" / "platform" / "web_view_window.cpp").read_text()

    def found(pattern, text, what):
        match = re.search(pattern, text)
        if match is None:
            raise RuntimeError(f"the launcher's {what} could not be read from its sources")
        return match.group(1)

    return {
        "width": int(found(r"main\.width\s*=\s*(\d+)\s*;", context, "window width")),
        "height": int(found(r"main\.height\s*=\s*(\d+)\s*;", context, "window height")),
        "decorated": found(r"main\.decorated\s*=\s*(true|false)\s*;", context,
                           "window decoration") == "true",
        "policy": found(r"WEBKIT_HARDWARE_ACCELERATION_POLICY_(NEVER|ALWAYS|ON_DEMAND)", window,
                        "hardware acceleration policy").lower().replace("_", "-"),
    }


def reference_command(program, page, window, answer_file=None):
    """The bare_window command showing PAGE under the launcher's window conditions; its host
    answers the page with ANSWER_FILE's contents when given, else "[]"."""
    return [str(program), str(page), str(window["width"]), str(window["height"]),
            window["policy"], "decorated" if window["decorated"] else "undecorated",
            *([str(answer_file)] if answer_file else [])]


def describe_window(window):
    return (f"{window['width']}x{window['height']}, "
            f"{'decorated' if window['decorated'] else 'undecorated'}, "
            f"hardware acceleration {window['policy']}")


# Where the stopped dashboard's status dot is, asked of the reference copy of the page once it has
# laid it out: its centre in window pixels and its colour. Only the drawn dashboard has that colour
# there: the setup view, which the launcher's page shows until its script has chosen the view, has
# plain background at the dot's place.
LOCATE_DOT = """<script>
window.addEventListener('load', () => requestAnimationFrame(() => {
  const dot = document.getElementById('status-dot');
  const box = dot.getBoundingClientRect();
  const rgb = getComputedStyle(dot).backgroundColor.match(/\\d+/g).slice(0, 3);
  const hex = rgb.map((v) => Number(v).toString(16).padStart(2, '0')).join('');
  window.webkit.messageHandlers.host.postMessage(
    `dot ${Math.round(box.left + box.width / 2)} ${Math.round(box.top + box.height / 2)} ${hex}`);
}));
</script>"""


def locate_dashboard_dot(bare, window, folder, timeout=120):
    """The stopped dashboard's status dot as the reference copy of the page lays it out under the
    launcher's window conditions: (colour RRGGBB, x, y) of its centre in the window."""
    page = write_dashboard_page(folder, locate=True)
    with Display() as display:
        process = subprocess.Popen(reference_command(bare, page, window), env=display.env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            line = _read_line(process.stdout, timeout)
        finally:
            stop(process)
    fields = line.split()
    if len(fields) != 4 or fields[0] != "dot":
        raise RuntimeError("the reference page did not say where its dashboard's status dot is")
    return fields[3], int(fields[1]), int(fields[2])


def window_and_dot(root):
    """The launcher's window size and its stopped dashboard's status dot, as a reference copy of
    the page built in ROOT lays them out."""
    window = launcher_window()
    dot = locate_dashboard_dot(build_reference("bare_window", root), window, root / "locate")
    return window, dot


def _read_line(stream, timeout):
    import selectors
    with selectors.DefaultSelector() as selector:
        selector.register(stream, selectors.EVENT_READ)
        if not selector.select(timeout):
            return ""
    return stream.readline().strip()


def dashboard_waiter(waiter, dot, timeout):
    """The wait_drawn command that ends when the stopped dashboard's status dot (as answered by
    locate_dashboard_dot) is on screen: its colour within 3 pixels of its centre (the dot is
    12 pixels wide)."""
    colour, x, y = dot
    return [str(waiter), colour, str(timeout), str(x), str(y), "3"]


def start_drawn_launcher(program, env, probe, waiter, dot):
    """Starts PROGRAM in ENV with PROBE preloaded and returns it once its stopped dashboard is on
    screen (DOT as locate_dashboard_dot answered it); stops it and raises where it never is."""
    watcher = subprocess.Popen(dashboard_waiter(waiter, dot, 120), env=env,
                               stdout=subprocess.PIPE, text=True)
    launcher = subprocess.Popen([str(program)], env={**env, "LD_PRELOAD": str(probe)},
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not watcher.communicate()[0].strip():
        stop(launcher, timeout=20)
        raise RuntimeError("the launcher never drew its dashboard")
    return launcher


# The page's log poll: one question to its host every 2 s (the launcher's page asks for the log
# list; the reference's host answers an empty one), nothing redrawn when nothing changed.
HOST_POLL = """<script>
setInterval(() => {
  window.webkit.messageHandlers.host.postMessage('get_logs').then((text) => JSON.parse(text));
}, 2000);
</script>"""

# The agent core turns to running 2 s after load (after the dot was seen stopped, as the launcher's
# core is started from the tray once its dashboard is drawn): the status card as the page's
# updateStatus sets it, and the pulse stepped by the page's own script (ui/src/status_pulse.js).
RUNNING_LATER = """<script>
(() => {
  'use strict';
  const els = { statusDot: document.getElementById('status-dot') };
%PULSE%
  setTimeout(() => {
    const card = document.getElementById('status-card');
    card.classList.remove('stopped');
    card.classList.add('running');
    document.getElementById('status-label').textContent = 'Running';
    document.getElementById('status-pid').textContent = 'PID: 4242';
    document.getElementById('btn-start').disabled = true;
    document.getElementById('btn-stop').disabled = false;
    document.getElementById('btn-restart').disabled = false;
    setStatusPulse(true);
  }, 2000);
})();
</script>"""


def write_dashboard_page(folder, poll=False, running_later=False, locate=False):
    """A copy of the launcher's page (ui/index.html, ui/styles.css, ui/icons) in FOLDER showing its
    dashboard without the page's script: the same markup, styles and layout, so the dashboard's
    status dot is where the launcher draws it. The voice panel, which the page's script builds,
    stays empty. Optionally with the page's 2 s host poll, the running pulse, or the script that
    tells where the status dot is; answers the page."""
    ui = REPO_DIR / "ui"
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    html = (ui / "index.html").read_text()
    swaps = [('<script src="app.js"></script>', ""),
             ('<section class="view" id="setup-view">',
              '<section class="view hidden" id="setup-view">'),
             ('<section class="view hidden" id="dashboard-view">',
              '<section class="view" id="dashboard-view">')]
    for old, new in swaps:
        if html.count(old) != 1:
            raise RuntimeError(f"ui/index.html no longer has {old!r} once; update the bench")
        html = html.replace(old, new)
    extra = (HOST_POLL if poll else "")
    if running_later:
        extra += RUNNING_LATER.replace("%PULSE%", (ui / "src" / "status_pulse.js").read_text())
    if locate:
        extra += LOCATE_DOT
    html = html.replace("</body>", extra + "</body>")
    page = folder / "index.html"
    page.write_text(html)
    shutil.copy2(ui / "styles.css", folder / "styles.css")
    shutil.copytree(ui / "icons", folder / "icons", dirs_exist_ok=True)
    return page


PAGE_BACKGROUND = "0a0a0a"   # the launcher page's --bg-primary


def write_ready_config(home):
    """A configuration that needs no setup, so the launcher opens on its dashboard."""
    folder = home / ".veltrin"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "config.toml").write_text(
        'default_provider = "openrouter"\ndefault_model = "test/model"\n\n'
        '[[providers]]\nprovider_type = "openrouter"\nmodel = "test/model"\n\n'
        f'[agent]\nworkspace = "{home / "workspace"}"\n\n'
        '[server]\nbind = "127.0.0.1"\nport = 0\npassword_enabled = false\n')


def launcher_home(root, launcher):
    """A folder for the launcher, or veltrin-invoke, under its own name (it extracts its agent core
    beside itself), a HOME with a ready configuration and a fake pkill first on PATH; answers
    (program, env additions)."""
    app, home, bin_dir = root / "app", root / "home", root / "bin"
    app.mkdir(parents=True, exist_ok=True)
    home.mkdir(parents=True, exist_ok=True)
    write_ready_config(home)
    install_fake_pkill(bin_dir)
    program = app / Path(launcher).name
    if not program.exists():
        link_or_copy(launcher, program)
    return program, {"HOME": str(home), "PATH": f"{bin_dir}:{os.environ.get('PATH', '')}",
                     "NO_COLOR": "1"}


class Sampler:
    """Peak RSS of a process tree, sampled every 50 ms on a thread of its own."""

    def __init__(self, pid):
        import threading
        self.pid, self.peak, self._stop = pid, 0, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, tree_rss(self.pid))
            self._stop.wait(0.05)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak
