"""Shared pieces of the full-product tests and measurements: where things are,
the Debian package, the stand-in service, and the app under WebKitWebDriver
(the shared client of tools/lib/kvn_webdriver.py)."""

import atexit
import functools
import glob
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "lib"))
from kvn_webdriver import WebDriver, WebDriverError  # noqa: E402
BUILD = os.environ.get("KVN_BUILD_DIR") or os.path.join(ROOT, "build")
OUT = os.path.join(os.environ.get("KVN_TEST_OUTPUT") or os.path.join(ROOT, "test-output"), "e2e")
# The real logs: KVN_CORPUS_DIR, else the shared collection beside the checkout,
# else the repository's own set as the build unpacked it.
SHARED_CORPUS = os.path.join(ROOT, "..", "shared", "corpus")
CORPUS = os.environ.get("KVN_CORPUS_DIR") or (
    SHARED_CORPUS if os.path.isdir(os.path.join(SHARED_CORPUS, "logs"))
    else os.path.join(BUILD, "corpus"))
REPLAY = os.path.join(ROOT, "tools", "replay-log", "replay-log")
STANDIN = os.path.join(ROOT, "tools", "standin-service", "server.mjs")
APP_ID = "com.korvane.overlay"

# The corpus game that reaches its end with a seed, a hero pick and a placement.
GAME_LOG = "bg-2021-12-01_37ba6378b1.log"


def built_targets():
    """What the configured build holds, as packaging/ wrote it at configure time."""
    path = os.path.join(BUILD, "packaging", "targets.txt")
    try:
        with open(path) as f:
            return dict(line.strip().split("=", 1) for line in f if "=" in line)
    except OSError:
        return {}


def has_app():
    return built_targets().get("kvn-overlay") == "1"


def out_dir():
    os.makedirs(OUT, exist_ok=True)
    return OUT


def run(cmd, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 600)
    return subprocess.run(cmd, **kw)


@functools.cache
def package():
    """Builds the .deb once per run; returns (deb path, folder it is unpacked in)."""
    work = tempfile.mkdtemp(prefix="kvn-e2e-deb-")
    atexit.register(shutil.rmtree, work, ignore_errors=True)
    r = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", work])
    if r.returncode != 0:
        raise RuntimeError("cpack failed:\n" + r.stdout + r.stderr)
    debs = glob.glob(os.path.join(work, "*.deb"))
    if len(debs) != 1:
        raise RuntimeError(f"cpack made {debs}")
    root = os.path.join(work, "root")
    r = run(["dpkg-deb", "-x", debs[0], root])
    if r.returncode != 0:
        raise RuntimeError(r.stderr)
    return debs[0], root


def packaged_app():
    """The executable from the unpacked .deb, or $KVN_E2E_APP while developing."""
    return os.environ.get("KVN_E2E_APP") or os.path.join(package()[1], "usr", "bin", "kvn-overlay")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(check, timeout, step=0.1, what="condition"):
    """Polls check() until it returns something true; returns it, or raises."""
    end = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = check()
            if last:
                return last
        except Exception as e:  # a page not ready yet, a file not written yet
            last = e
        if time.monotonic() > end:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what} (last: {last!r})")
        time.sleep(step)


def holds_for(check, span, step=0.1, what="condition"):
    """Checks check() again and again for `span` seconds, for what must not
    change; raises as soon as it gives something false."""
    end = time.monotonic() + span
    while True:
        last = check()
        if not last:
            raise AssertionError(f"{what} stopped holding (last: {last!r})")
        if time.monotonic() > end:
            return last
        time.sleep(step)


def http_json(url, data=None, method=None, timeout=30):
    body = None if data is None else json.dumps(data).encode()
    req = urllib.request.Request(url, data=body, method=method,
                                 headers={"Content-Type": "application/json"} if body else {})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        raw = r.read()
    return json.loads(raw) if raw else None


class Standin:
    """The stand-in web service on a free port."""

    def __init__(self):
        self.proc = subprocess.Popen(["node", STANDIN, "--port", "0"], stdout=subprocess.PIPE,
                                     text=True, start_new_session=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("STANDIN_URL="):
            self.close()
            raise RuntimeError(f"stand-in service did not start: {line!r}")
        self.url = line.split("=", 1)[1]

    def env(self):
        return {"KVN_SERVICE_BASE": self.url, "KVN_CARD_IMAGE_BASE": self.url,
                "KVN_RENDER_CDN_BASE": self.url + "/v1"}

    def get(self, path):
        return http_json(self.url + path)

    def writes(self, path):
        return self.get("/__standin/writes?path=" + urllib.request.quote(path, safe=""))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def app_env(home, logs, standin):
    """An empty player's environment: own HOME, a logs folder, origins on the stand-in."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("XDG_") and not k.startswith("KVN_")}
    env.update(HOME=home, KVN_LOGS_DIR=logs, NO_AT_BRIDGE="1", GTK_USE_PORTAL="0")
    env.update(standin.env())
    return env


def player_dirs(case, prefix):
    """A fresh temporary folder with an empty HOME and logs folder in it, removed
    after the test class `case`; returns (folder, home, logs)."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    case.addClassCleanup(shutil.rmtree, tmp, ignore_errors=True)
    home, logs = os.path.join(tmp, "home"), os.path.join(tmp, "Logs")
    os.makedirs(home)
    os.makedirs(logs)
    return tmp, home, logs


def start_app(case, app, env, log_name):
    """Starts the app with env under WebKitWebDriver for the test class `case`
    (closed after it; its log is log_name in the output folder) and waits for
    its first page; returns the Driver."""
    driver = Driver(app, env, os.path.join(out_dir(), log_name))
    case.addClassCleanup(driver.close)
    driver.start()
    driver.wait_shown()
    return driver


class Driver(WebDriver):
    """WebKitWebDriver running the app with --automation; one session at a time."""

    # The full-product tests' names for running a script in the page.
    js = WebDriver.run
    js_async = WebDriver.run_async

    def __init__(self, app, env, log_path=None):
        port = free_port()
        super().__init__(port, app)
        self.env = env
        self.log = open(log_path, "ab") if log_path else subprocess.DEVNULL
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                     stdout=self.log, stderr=self.log, start_new_session=True)
        wait_for(self.up, 20, what="WebKitWebDriver")

    def wait_shown(self):
        """Waits until the app's page is up: it shows the product's name."""
        return self.wait_text("Korvane".upper(), timeout=30)

    def text(self):
        return self.js("return document.body ? document.body.innerText : ''") or ""

    def wait_text(self, needles, timeout=30, ignore_case=False):
        """Waits until the page shows every text of needles; returns the page's text.
        A page being replaced (a reload) has no document to read for a moment:
        WebDriver's errors then are retried until the deadline like a missing text."""
        needles = [needles] if isinstance(needles, str) else list(needles)
        fold = str.lower if ignore_case else (lambda t: t)

        def check():
            t = self.text()
            return t if all(fold(n) in fold(t) for n in needles) else None
        try:
            return wait_for(check, timeout, step=0.2, what=f"texts {needles}")
        except TimeoutError as e:
            try:
                now = self.text()
            except WebDriverError as unreadable:
                now = f"(unreadable: {unreadable})"
            raise AssertionError(f"{e}\npage text now:\n{now}") from None

    def close(self):
        self.stop()
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        if self.log is not subprocess.DEVNULL:
            self.log.close()


def replay(logs, *args, subdir="Hearthstone_2021_12_01_13_54_00", append=True, timeout=300):
    """Replays part of the corpus game into the logs folder and waits for it."""
    cmd = [REPLAY, os.path.join(CORPUS, "logs", GAME_LOG), "--logs-dir", logs, "--quiet",
           "--subdir", subdir, *args]
    if append:
        cmd.append("--append")
    r = run(cmd, timeout=timeout)
    if r.returncode != 0:
        raise RuntimeError(r.stderr)
    return r.stdout.strip()


def rmtree(path):
    shutil.rmtree(path, ignore_errors=True)
