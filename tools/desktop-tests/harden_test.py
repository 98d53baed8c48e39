#!/usr/bin/env python3
"""The real kvn-overlay against hostile input and odd systems: the account
token leaves the process list, an unusable settings file is kept aside after
a window move, a runtime folder that is not private stops a no-bus launch,
and the browser openers report the system's failure.

Needs DISPLAY (window manager, compositor) and a session bus; 43-desktop-harden.sh
provides both. Usage: harden_test.py APP FAKE_WATCHER WORKDIR
"""
import glob
import os
import shutil
import socket
import stat
import subprocess
import sys

from kvn_desktop import (CALL, Driver, Watcher, app_env, config_dir, mapped_window, main_window, read_settings,
                         summary, test, wait_until)

APP, WATCHER, WORK = sys.argv[1:4]


def fresh(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


class App:
    """One kvn-overlay process this test started; ended by its own pid."""

    def __init__(self, args, env):
        self.proc = subprocess.Popen([APP, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
        wait_until(lambda: main_window() is None, 10)


@test("a connect link is not left in /proc/PID/cmdline while the app runs")
def t_cmdline():
    home = fresh("home-cmdline")
    token = "sekrit-token-4711"
    app = App(["--automation", f"kvn://connect?token={token}"], app_env(home, WORK))
    try:
        assert mapped_window(), "no window"
        # The link still did its work...
        assert wait_until(lambda: (read_settings(home) or {}).get("overlay_token") == token, 10), read_settings(home)
        # ...and is gone from what every local user can read.
        with open(f"/proc/{app.proc.pid}/cmdline", "rb") as f:
            cmdline = f.read()
        assert APP.encode() in cmdline and b"--automation" in cmdline, cmdline
        assert token.encode() not in cmdline and b"kvn:" not in cmdline, cmdline
        ps = subprocess.run(["ps", "-o", "args=", "-p", str(app.proc.pid)], capture_output=True, text=True).stdout
        assert token not in ps, ps
    finally:
        app.stop()


@test("an unusable settings file is kept aside, not overwritten, when the window moves")
def t_settings_kept_aside():
    home = fresh("home-settings")
    os.makedirs(config_dir(home))
    bad = b'{"frame": {"x": 200, "y": 150, "w": 340, "h": 760}, "opacity": "0.9", "overlay_token": "keep-me"}'
    path = os.path.join(config_dir(home), "settings.json")
    with open(path, "wb") as f:
        f.write(bad)
    app = App([], app_env(home, WORK))
    try:
        w = mapped_window()
        assert w, "no window"
        subprocess.run(["xdotool", "windowmove", w[5], "300", "240"], check=True)
        saved = wait_until(lambda: (lambda s: s if s and s.get("frame") and
                                    (s["frame"]["x"], s["frame"]["y"]) == (300, 240) else None)(read_settings(home)),
                           15)
        assert saved, read_settings(home)
        kept = glob.glob(path + ".invalid-*")
        assert len(kept) == 1, os.listdir(config_dir(home))
        with open(kept[0], "rb") as f:
            assert f.read() == bad
        assert stat.S_IMODE(os.stat(kept[0]).st_mode) == 0o600, oct(os.stat(kept[0]).st_mode)
        assert saved["overlay_token"] is None, saved
    finally:
        app.stop()


@test("a no-bus launch stops with a message when the runtime folder is not private")
def t_runtime_not_private():
    home = fresh("home-runtime")
    runtime = fresh("runtime-bad")
    os.chmod(runtime, 0o700)
    cases = {
        "a file in its place": lambda p: open(p, "w").close(),
        "a link to another folder": lambda p: os.symlink(fresh("runtime-elsewhere"), p),
    }
    for name, plant in cases.items():
        target = os.path.join(runtime, "com.korvane.overlay")
        if os.path.islink(target) or os.path.isfile(target):
            os.remove(target)
        plant(target)
        env = app_env(home, WORK, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus", XDG_RUNTIME_DIR=runtime)
        p = subprocess.run([APP, "kvn://connect?token=never-sent"], env=env, timeout=60, capture_output=True,
                           text=True)
        assert p.returncode != 0, (name, p.returncode)
        assert "com.korvane.overlay" in p.stderr, (name, p.stderr[-500:])
        assert main_window() is None, name
        assert (read_settings(home) or {}).get("overlay_token") is None, name


def browser_handler(root, script):
    """A desktop entry for http links that runs `script`; nothing else is known."""
    data = os.path.join(root, "data")
    conf = os.path.join(root, "config")
    os.makedirs(os.path.join(data, "applications"))
    os.makedirs(conf)
    with open(os.path.join(data, "applications", "kvn-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(conf, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=kvn-test-browser.desktop\n"
                "x-scheme-handler/https=kvn-test-browser.desktop\n")
    empty = os.path.join(root, "none")
    os.makedirs(empty)
    # Schemas from the system, desktop entries only from here.
    return dict(XDG_DATA_HOME=data, XDG_DATA_DIRS=empty, XDG_CONFIG_HOME=conf, XDG_CONFIG_DIRS=empty,
                GSETTINGS_SCHEMA_DIR="/usr/share/glib-2.0/schemas")


@test("open_account and open_live_lobby reject with the system's text when no browser starts")
def t_openers(watcher):
    root = fresh("openers")
    script = os.path.join(root, "browser.sh")
    marker = os.path.join(root, "opened.txt")
    env = app_env(os.path.join(root, "home"), WORK, **browser_handler(root, script))
    port = None
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    log = open(os.path.join(WORK, "webdriver-harden.log"), "w")
    wd = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=log, stderr=subprocess.STDOUT)
    d = Driver(port, APP)
    try:
        assert wait_until(d.up, 10), "WebKitWebDriver did not start"
        d.start()
        assert wait_until(lambda: d.run("return document.readyState === 'complete' && !!window.__KVN__"), 15)
        # The handler's program does not exist yet: the system has no way to
        # open the link, and says so.
        for command in ("open_account", "open_live_lobby"):
            got = d.run_async(CALL, command, {})
            assert got["ok"] is False and got["error"].strip(), (command, got)
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\necho "$1" >> "{marker}"\n')
        os.chmod(script, 0o755)
        for command in ("open_account", "open_live_lobby"):
            got = d.run_async(CALL, command, {})
            assert got == {"ok": True, "value": None}, (command, got)
        def opened():
            lines = open(marker).read().split() if os.path.exists(marker) else []
            return sorted(lines) if len(lines) >= 2 else None
        got = wait_until(opened, 10)
        assert got == ["http://127.0.0.1:9/account", "http://127.0.0.1:9/lobby/live"], got
    finally:
        d.stop()
        wd.terminate()
        wd.wait(10)
        log.close()
        wait_until(lambda: main_window() is None, 10)


def main():
    watcher = Watcher(WATCHER)
    try:
        t_cmdline()
        t_settings_kept_aside()
        t_openers(watcher)
    finally:
        watcher.stop()
    t_runtime_not_private()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
