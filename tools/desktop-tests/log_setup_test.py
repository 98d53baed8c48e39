#!/usr/bin/env python3
"""The log setup assistant in the real kvn-overlay: the idle line for a game that
is not installed and for logging that is off, its "Enable logging" action
writing the game's configuration files, and `--doctor` without a display.

Needs DISPLAY (with a window manager) and a session bus; 42-desktop-log-setup.sh
provides both. Usage: log_setup_test.py APP FAKE_WATCHER CORPUS_LOGS WORKDIR
(the arguments of desktop_test.py, whose helpers it uses).
Prints one line per test and "N passed, M failed"; exit status 1 on failure.
"""
import os
import shutil
import signal
import subprocess
import sys
import urllib.request

import desktop_test as dt

APP, CORPUS, WORK = dt.APP, dt.CORPUS, dt.WORK
PREFIX_GAME = os.path.join(".wine", "drive_c", "Program Files (x86)", "Hearthstone")
LOG_CONFIG = os.path.join(".wine", "drive_c", "users", "alice", "AppData", "Local", "Blizzard", "Hearthstone",
                          "log.config")
POWER = "[Power]\nLogLevel=1\nFilePrinting=true\nConsolePrinting=false\nScreenPrinting=false\nVerbose=true\n"


def doctor(home, *extra):
    """`kvn-overlay --doctor` with no display at all: it must not need one."""
    env = dt.app_env(home, KVN_LOGS_DIR="")
    for k in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(k, None)
    p = subprocess.run([APP, "--doctor", *extra], env=env, capture_output=True, text=True, timeout=30)
    return p.returncode, p.stdout.splitlines()


def idle_line(d):
    return d.run("const e = document.querySelector('[data-testid=idle-status-text]');"
                 "return e ? e.textContent : null;")


def click(d, selector):
    found = d.call("POST", f"/session/{d.session}/element", {"using": "css selector", "value": selector})
    element = next(iter(found.values()))
    d.call("POST", f"/session/{d.session}/element/{element}/click", {})


def read(path):
    with open(path, newline="") as f:
        return f.read()


@dt.test("no installation: the idle line says so and the doctor exits 2")
def t_not_found(d, home):
    assert dt.wait_until(lambda: (dt.main_window() or [0] * 5)[4], 20), "main window never mapped"
    assert dt.wait_until(lambda: idle_line(d) == "Game not found", 20), idle_line(d)
    assert d.run("return document.querySelector('[data-testid=enable-logging]')") is None
    rc, lines = doctor(home)
    assert rc == 2, (rc, lines)
    assert lines[0].startswith("installation: none found"), lines


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10).stdout.split()


@dt.test("the idle line's button opens the system's folder chooser; the folder picked there is followed and kept")
def t_choose_folder(d, home):
    game = os.path.join(WORK, "games-elsewhere", "Hearthstone")
    shutil.rmtree(os.path.dirname(game), ignore_errors=True)
    # Two folders inside, so the chooser's location entry has no single name to complete the path with.
    for inside in ("Logs", "Hearthstone_Data"):
        os.makedirs(os.path.join(game, inside))
    click(d, "[data-testid=choose-game-folder]")
    dialog = lambda: xdotool("search", "--onlyvisible", "--name", "^Choose the Hearthstone folder$")
    assert dt.wait_until(dialog, 20), "no folder chooser was mapped"
    window = dialog()[0]
    try:
        # Real key presses (XTEST) into the focused chooser: GTK drops keys sent to a window directly.
        # The location entry takes a path: the first Return closes its completions, the second opens the
        # folder (or picks it at once); the Choose button picks the folder that is open.
        xdotool("windowactivate", "--sync", window)
        assert dt.wait_until(lambda: xdotool("getactivewindow") == [window], 10), "the chooser never took the focus"
        xdotool("key", "--clearmodifiers", "ctrl+l")
        xdotool("type", "--delay", "20", game + "/")
        xdotool("key", "--delay", "500", "Return", "Return")
        assert dt.wait_until(lambda: xdotool("key", "alt+c") is not None and not dialog(), 20, step=1.0), \
            "the folder chooser stayed open"
    finally:
        if dialog():
            xdotool("key", "Escape")
    assert dt.wait_until(lambda: (dt.read_settings(home) or {}).get("game_folder") == game, 10), dt.read_settings(home)
    assert dt.wait_until(lambda: idle_line(d) != "Game not found", 10), idle_line(d)
    rc, lines = doctor(home)
    assert any(game in l for l in lines), lines
    # Back to a machine without the game for the cases that follow.
    d.run("window.__KVN__.invoke('set_game_folder', {path: null}); return true;")
    assert dt.wait_until(lambda: (dt.read_settings(home) or {}).get("game_folder") is None, 10), dt.read_settings(home)
    assert dt.wait_until(lambda: idle_line(d) == "Game not found", 10), idle_line(d)


@dt.test("the command line without a display or bus: --help, --version, wrong arguments, the logs folder")
def t_command_line(d, home):
    env = dt.app_env(home, KVN_LOGS_DIR="")
    for k in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(k, None)
    cases = [  # arguments, exit status, what stdout starts with, what stderr holds
        (["--help"], 0, "usage: kvn-overlay", ""),
        (["-h"], 0, "usage: kvn-overlay", ""),
        (["--version"], 0, "kvn-overlay 0.", ""),
        (["--bogus"], 64, "", "unknown option '--bogus'"),
        (["--fix"], 64, "", "unknown option '--fix'"),
        (["Power.log"], 64, "", "'Power.log'"),
        (["--doctor", "--json"], 64, "", "'--json'"),
        (["--doctor"], 2, "installation: none found", ""),
        (["--print-logs-dir"], 2, "", "the game was not found"),
        (["--history", "--xml"], 2, "", "usage: kvn-overlay --history"),
    ]
    for args, status, out, err in cases:
        p = subprocess.run([APP, *args], env=env, capture_output=True, text=True, timeout=30)
        assert p.returncode == status, (args, p.returncode, p.stdout[-300:], p.stderr[-300:])
        assert p.stdout.startswith(out), (args, p.stdout[:300])
        assert err in p.stderr, (args, p.stderr[-300:])
        if status == 64:
            assert p.stderr.count("\n") == 1, (args, p.stderr)
    # With a game: the folder the overlay follows, nothing else.
    logs = os.path.join(home, PREFIX_GAME, "Logs")
    p = subprocess.run([APP, "--print-logs-dir"], env=env, capture_output=True, text=True, timeout=30)
    assert (p.returncode, p.stdout) == (2, ""), (p.returncode, p.stdout)
    os.makedirs(logs)
    try:
        p = subprocess.run([APP, "--print-logs-dir"], env=env, capture_output=True, text=True, timeout=30)
        assert (p.returncode, p.stdout) == (0, logs + "\n"), (p.returncode, p.stdout, p.stderr)
    finally:
        shutil.rmtree(os.path.join(home, ".wine"))


@dt.test("logging off: the idle line offers Enable logging, which writes the game's files")
def t_enable(d, home):
    game = os.path.join(home, PREFIX_GAME)
    os.makedirs(game)
    os.makedirs(os.path.join(home, ".wine", "drive_c", "users", "Public"))
    config = os.path.join(home, LOG_CONFIG)
    os.makedirs(os.path.dirname(config))
    with open(config, "w", newline="") as f:
        f.write("; mine\r\n[Zone]\r\nLogLevel=1\r\n")
    assert dt.wait_until(lambda: idle_line(d) == "Game logging is off", 15), idle_line(d)
    rc, lines = doctor(home)
    assert rc == 1, (rc, lines)
    assert any(l.startswith("log.config: needs fixing: " + config) for l in lines), lines

    click(d, "[data-testid=enable-logging]")
    result = lambda: d.run("const e = document.querySelector('[data-testid=enable-logging-result]');"
                           "return e ? e.textContent : null;")
    assert dt.wait_until(lambda: result() == "Logging enabled — restart Hearthstone", 10), result()
    assert read(config) == "; mine\r\n[Zone]\r\nLogLevel=1\r\n\r\n" + POWER.replace("\n", "\r\n"), repr(read(config))
    assert read(os.path.join(game, "client.config")) == "[Log]\nFileSizeLimit.Int=-1\n"
    backups = [n for n in os.listdir(os.path.dirname(config)) if n.startswith("log.config.bak-")]
    assert len(backups) == 1 and read(os.path.join(os.path.dirname(config), backups[0])) == \
        "; mine\r\n[Zone]\r\nLogLevel=1\r\n", backups
    assert dt.wait_until(lambda: idle_line(d) == "Waiting for the game", 10), idle_line(d)
    assert d.run("return document.querySelector('[data-testid=enable-logging]')") is None

    rc, lines = doctor(home)
    assert rc == 0, (rc, lines)
    rc, lines = doctor(home, "--fix")
    assert rc == 0 and "nothing to fix" in lines, (rc, lines)


@dt.test("a game that starts after the fix is followed")
def t_follow(d, home):
    folder = os.path.join(home, PREFIX_GAME, "Logs", "Hearthstone_2025_01_01_10_00_00")
    os.makedirs(folder)
    log = os.path.join(folder, "Power.log")
    with open(log, "w") as f:
        f.write("D 10:00:00.0000000 GameState.DebugPrintPower() - starting\n")
    assert dt.wait_until(lambda: idle_line(d) == "Following Hearthstone_2025_01_01_10_00_00", 10), idle_line(d)
    with open(os.path.join(CORPUS, dt.LOG_NAME + ".log"), "rb") as src, open(log, "ab") as out:
        text = src.read()
        out.write(text if text.endswith(b"\n") else text + b"\n")
    phase = lambda: d.run("const e = document.querySelector('[data-testid=overlay]'); return e && e.dataset.phase")
    assert dt.wait_until(lambda: phase() not in (None, "idle"), 30), phase()
    assert idle_line(d) is None


# tools/start.sh as a newcomer runs it, on a machine without the game.
ROOT = os.environ.get("KVN_ROOT") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.path.join(os.path.dirname(APP), "..", "..", ".."))


def start_env(home):
    # No game, no service chosen: start.sh runs its own; the build as it is.
    return dt.app_env(home, KVN_LOGS_DIR="", KVN_SERVICE_BASE="", KVN_NO_BUILD="1", KVN_BUILD_DIR=BUILD,
                      KVN_ROOT=ROOT)


def start_wrapper(name):
    """start.sh, recording its exit status in NAME-status: WebKitWebDriver starts it as the app.
    Each case has its own status file, so a script left over from an earlier case cannot answer."""
    path = os.path.join(WORK, f"{name}-wrapper.sh")
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\n"{ROOT}/tools/start.sh" "$@"\necho $? >"{WORK}/{name}-status"\n')
    os.chmod(path, 0o755)
    return path


def start_status(name):
    try:
        with open(os.path.join(WORK, f"{name}-status")) as f:
            return f.read().strip() or None
    except OSError:
        return None


def live_processes(matches):
    """Pids of the living (not zombie) processes for which matches(pid) is true; other test
    processes and those that end while being read are passed over."""
    pids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            if matches(pid):
                with open(f"/proc/{pid}/stat") as st:
                    if st.read().rsplit(")", 1)[1].split()[0] != "Z":
                        pids.append(int(pid))
        except OSError:
            pass
    return pids


def processes_of(home, but=()):
    """Pids of the processes that run with HOME=home (start.sh, the overlay, its helpers, the service)."""
    want = ("HOME=" + home).encode()

    def of_home(pid):
        if int(pid) in but:
            return False
        with open(f"/proc/{pid}/environ", "rb") as f:
            return want in f.read().split(b"\0")
    return live_processes(of_home)


def overlays_running():
    """Pids of overlay processes still alive, whoever started them."""
    return live_processes(lambda pid: os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "kvn-overlay-gui")


def no_overlay_left():
    """The overlay is one instance per session: an earlier case's overlay still quitting would take
    start.sh's launch as a second one and end it at once. Wait for it to go; end it if it lingers."""
    if not dt.wait_until(lambda: not overlays_running(), 15):
        for pid in overlays_running():
            os.kill(pid, signal.SIGKILL)
        assert dt.wait_until(lambda: not overlays_running(), 10), overlays_running()


def service_dir(home):
    return os.path.join(home, ".local", "share", "korvane", "service")


def healthy(url):
    try:
        with urllib.request.urlopen(url + "/api/v1/health", timeout=2) as r:
            return r.status == 200
    except Exception:
        return False


@dt.test("start.sh without a game: the overlay says so, the local service lives as long as it, exit 0 on quit")
def t_start_without_game(home):
    port = dt.free_port()
    driver_log = open(os.path.join(WORK, "webdriver-start.log"), "w")
    wd = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=start_env(home), stdout=driver_log,
                          stderr=subprocess.STDOUT)
    try:
        d = dt.Driver(port)
        assert dt.wait_until(d.up, 10), "WebKitWebDriver did not start"
        no_overlay_left()
        # start.sh checks the log setup, registers the link handler and starts the service first.
        d.start(start_wrapper("quit"), timeout=180)
        assert dt.wait_until(lambda: (dt.main_window() or [0] * 5)[4], 30), "main window never mapped"
        assert dt.wait_until(lambda: (idle_line(d) or "").startswith("Game not found"), 20), idle_line(d)
        url_file = os.path.join(service_dir(home), "url")
        assert dt.wait_until(lambda: os.path.exists(url_file), 5), "no url file of the local service"
        url = open(url_file).read().strip()
        assert healthy(url), url
        # The first start links a local account through a connect link handed to the running overlay.
        assert dt.wait_until(lambda: (dt.read_settings(home) or {}).get("overlay_token"), 30), dt.read_settings(home)
        # This build opens kvn:// links.
        entry = os.path.join(home, ".local", "share", "applications", "com.korvane.overlay-build.desktop")
        assert dt.wait_until(lambda: os.path.exists(entry), 5), "no kvn:// handler entry"
        assert f'Exec="{os.path.join(BUILD, "overlay", "app", "desktop", "kvn-overlay")}" %u' in open(entry).read()
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/kvn"], env=start_env(home),
                               capture_output=True, text=True, timeout=10).stdout.strip()
        assert query == "com.korvane.overlay-build.desktop", query

        # Asked after the script has answered: the app ends before it could answer anything later.
        d.run("setTimeout(() => window.__KVN__.invoke('quit_app'), 200); return true;")
        assert dt.wait_until(lambda: start_status("quit"), 20) == "0", start_status("quit")
        # start.sh ends after its service: the url file goes only once the service has ended.
        assert not os.path.exists(url_file), "the url file outlived the service"
        assert dt.wait_until(lambda: not healthy(url), 10), "the service outlived the overlay"
        left = dt.wait_until(lambda: not processes_of(home, but=(wd.pid,)), 10)
        assert left, f"left behind: {processes_of(home, but=(wd.pid,))}"
        d.stop()
    finally:
        for pid in processes_of(home, but=(wd.pid,)):
            os.kill(pid, signal.SIGKILL)
        wd.terminate()
        wd.wait(10)


@dt.test("start.sh: an overlay killed outright takes the local service along")
def t_start_overlay_killed(home):
    no_overlay_left()
    run = subprocess.Popen([start_wrapper("killed")], env=start_env(home), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        assert dt.wait_until(lambda: (dt.main_window() or [0] * 5)[4], 120), "main window never mapped"
        url_file = os.path.join(service_dir(home), "url")
        assert dt.wait_until(lambda: os.path.exists(url_file), 5), "no url file of the local service"
        url = open(url_file).read().strip()
        assert healthy(url), url
        overlay = [p for p in processes_of(home) if os.path.basename(os.readlink(f"/proc/{p}/exe")) == "kvn-overlay-gui"]
        assert len(overlay) == 1, overlay
        os.kill(overlay[0], signal.SIGKILL)
        status = dt.wait_until(lambda: start_status("killed"), 20)
        assert status not in (None, "0"), status
        assert dt.wait_until(lambda: not healthy(url), 10), "the service outlived the overlay"
        assert dt.wait_until(lambda: not os.path.exists(url_file), 5), "the url file outlived the service"
        assert dt.wait_until(lambda: not processes_of(home), 10), f"left behind: {processes_of(home)}"
    finally:
        run.wait(20)
        for pid in processes_of(home):
            os.kill(pid, signal.SIGKILL)


def main():
    home = os.path.join(WORK, "home-log-setup")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    port = dt.free_port()
    driver_log = open(os.path.join(WORK, "webdriver-log-setup.log"), "w")
    wd = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=dt.app_env(home, KVN_LOGS_DIR=""),
                          stdout=driver_log, stderr=subprocess.STDOUT)
    try:
        d = dt.Driver(port)
        assert dt.wait_until(d.up, 10), "WebKitWebDriver did not start"
        d.start()
        assert dt.wait_until(lambda: d.run("return document.readyState === 'complete' && !!window.__KVN__"), 15), \
            "document never loaded"
        for t in (t_not_found, t_choose_folder, t_command_line, t_enable, t_follow):
            t(d, home)
        d.stop()
    finally:
        wd.terminate()
        wd.wait(10)
    home_start = os.path.join(WORK, "home-start")
    shutil.rmtree(home_start, ignore_errors=True)
    os.makedirs(home_start)
    t_start_without_game(home_start)
    t_start_overlay_killed(home_start)
    passed = sum(1 for _, ok in dt.RESULTS if ok)
    failed = len(dt.RESULTS) - passed
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
