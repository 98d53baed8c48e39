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
import subprocess
import sys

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
    found = d.call("POST", f"/session/{d.sid}/element", {"using": "css selector", "value": selector})
    element = next(iter(found.values()))
    d.call("POST", f"/session/{d.sid}/element/{element}/click", {})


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
        dt.wait_until(lambda: dt._up(d), 10)
        d.start()
        assert dt.wait_until(lambda: d.run("return document.readyState === 'complete' && !!window.__KVN__"), 15), \
            "document never loaded"
        for t in (t_not_found, t_enable, t_follow):
            t(d, home)
        try:
            d.call("DELETE", f"/session/{d.sid}", timeout=10)
        except Exception:
            pass
    finally:
        wd.terminate()
        wd.wait(10)
    passed = sum(1 for _, ok in dt.RESULTS if ok)
    failed = len(dt.RESULTS) - passed
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
