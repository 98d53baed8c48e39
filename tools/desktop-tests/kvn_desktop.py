"""Helpers shared by the shell's desktop tests: waiting on conditions, the
app's environment and files, the X server's view of a window, the WebDriver
client (tools/lib/kvn_webdriver.py) and the tray menu over D-Bus."""
import contextlib
import json
import os
import re
import socket
import struct
import subprocess
import sys
import time
import traceback
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from kvn_webdriver import WebDriver as Driver  # noqa: E402

RESULTS = []


def wait_until(fn, timeout=10.0, step=0.1):
    end = time.time() + timeout
    last = None
    while time.time() < end:
        last = fn()
        if last:
            return last
        time.sleep(step)
    return last


def test(name):
    def wrap(fn):
        def run(*a):
            t0 = time.time()
            try:
                fn(*a)
                RESULTS.append((name, True))
                print(f"PASS {name} ({time.time() - t0:.1f}s)", flush=True)
            except Exception:
                RESULTS.append((name, False))
                print(f"FAIL {name}\n{traceback.format_exc()}", flush=True)
        return run
    return wrap


def summary():
    passed = sum(1 for _, ok in RESULTS if ok)
    failed = len(RESULTS) - passed
    print(f"{passed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def app_env(home, work, **extra):
    env = dict(os.environ)
    for k in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "GDK_BACKEND"):
        env.pop(k, None)
    env.update(HOME=home, NO_AT_BRIDGE="1", GTK_USE_PORTAL="0",
               KVN_LOGS_DIR=os.path.join(work, "logs"),
               # Nothing listens there: the document's web requests fail fast.
               KVN_SERVICE_BASE="http://127.0.0.1:9", KVN_CARD_IMAGE_BASE="http://127.0.0.1:9",
               KVN_RENDER_CDN_BASE="http://127.0.0.1:9/v1")
    env.update(extra)
    return env


def config_dir(home):
    return os.path.join(home, ".config", "com.korvane.overlay")


def seed_settings(home, settings):
    os.makedirs(config_dir(home), exist_ok=True)
    with open(os.path.join(config_dir(home), "settings.json"), "w") as f:
        json.dump(settings, f)


def read_settings(home):
    try:
        with open(os.path.join(config_dir(home), "settings.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def main_window(title="^Korvane$", env=None):
    """(x, y, w, h, mapped, id) of the overlay's X window, or None."""
    out = subprocess.run(["xdotool", "search", "--name", title], capture_output=True, text=True, env=env).stdout
    best = None
    for wid in out.split():
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True, env=env).stdout
        nums = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info)}
        if not nums or nums.get("Width", 0) <= 16:
            continue
        mapped = "IsViewable" in info
        cand = (nums["Absolute upper-left X"], nums["Absolute upper-left Y"], nums["Width"], nums["Height"], mapped, wid)
        if best is None or (mapped and not best[4]):
            best = cand
    return best


def mapped_window(title="^Korvane$", env=None, timeout=20):
    return wait_until(lambda: (lambda w: w if w and w[4] else None)(main_window(title, env)), timeout)


def settled_window(env=None, timeout=15):
    """The overlay's geometry once it has not changed for a moment."""
    last, since, end = None, time.time(), time.time() + timeout
    while time.time() < end:
        now = main_window(env=env)
        if now != last:
            last, since = now, time.time()
        elif time.time() - since > 0.6:
            return now
        time.sleep(0.1)
    return last


@contextlib.contextmanager
def app_session(app, home, work):
    """The app started by WebKitWebDriver with HOME home, its document loaded;
    yields the Driver and ends the app afterwards (driver log: work/webdriver.log)."""
    port = free_port()
    log = open(os.path.join(work, "webdriver.log"), "w")
    wd = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=app_env(home, work), stdout=log,
                          stderr=subprocess.STDOUT)
    try:
        d = Driver(port, app)
        assert wait_until(d.up, 10), "WebKitWebDriver did not start"
        d.start()
        assert wait_until(lambda: d.run("return document.readyState === 'complete' && !!window.__KVN__"), 15), \
            "document never loaded"
        yield d
        d.stop()
    finally:
        wd.terminate()
        wd.wait(10)
        log.close()


# Calls the bridge in the page and hands back {ok, value} or {ok: false, error}.
CALL = """
const [cmd, args, done] = arguments;
window.__KVN__.invoke(cmd, args).then(v => done({ok: true, value: v}),
                                      e => done({ok: false, error: String(e && e.message)}));
"""

# Loads a picture in the page: 'loaded' or 'refused'.
IMAGE = """
const [src, done] = arguments;
const img = new Image();
img.onload = () => done('loaded');
img.onerror = () => done('refused');
img.src = src;
"""


def tiny_png():
    """A valid one-pixel PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"\x00\xff\x00\x00\xff"  # one red RGBA pixel
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=10,
                          check=True).stdout


class Tray:
    """The app's tray menu as the fake StatusNotifierWatcher saw it."""

    def __init__(self, name, path):
        self.name = name
        menu = gdbus("--dest", name, "--object-path", path, "--method", "org.freedesktop.DBus.Properties.Get",
                     "org.kde.StatusNotifierItem", "Menu")
        self.menu = re.search(r"objectpath '([^']+)'", menu).group(1)
        layout = gdbus("--dest", name, "--object-path", self.menu, "--method", "com.canonical.dbusmenu.GetLayout",
                       "--", "0", "-1", "[]")
        self.ids = {}
        for mid, props in re.findall(r"\((\d+), \{([^{}]*)\}, (?:@av )?\[\]\)", layout):
            m = re.search(r"'label': <'([^']*)'>", props)
            if m:
                self.ids[m.group(1)] = mid

    def click(self, label):
        gdbus("--dest", self.name, "--object-path", self.menu, "--method", "com.canonical.dbusmenu.Event", "--",
              self.ids[label], "clicked", "<0>", "0")


class Watcher:
    """The fake StatusNotifierWatcher, with the items it was given."""

    def __init__(self, binary):
        import threading
        self.proc = subprocess.Popen([binary], stdout=subprocess.PIPE, text=True)
        self.lines = []
        assert self.proc.stdout.readline().startswith("READY")

        def pump():
            for line in self.proc.stdout:
                self.lines.append(line.strip())
        threading.Thread(target=pump, daemon=True).start()

    def tray(self, timeout=15):
        def found():
            items = [line.split()[1:] for line in self.lines if line.startswith("ITEM ")]
            return items[-1] if items else None
        item = wait_until(found, timeout)
        return Tray(*item) if item else None

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
