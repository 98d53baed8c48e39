#!/usr/bin/env python3
"""The app on a Wayland session: a headless weston with XWayland, started and
stopped here. The app must pick XWayland by itself, map its window, take a
connect link from a second launch and quit from its tray, and come back where
it was after a hide; with no X display at all it must say so in one line.

Needs a session bus (run inside dbus-run-session) and no X display of its own.
Usage: wayland_test.py APP FAKE_WATCHER WORKDIR
"""
import os
import re
import shutil
import subprocess
import sys
import time

from kvn_desktop import (Watcher, app_env, mapped_window, main_window, read_settings, seed_settings, settled_window,
                         summary, test, wait_until)

APP, WATCHER, WORK = sys.argv[1:4]
WESTON_START_S = 30  # generous bound for the compositor and XWayland to come up


class Weston:
    """A headless weston with XWayland in its own private runtime folder."""

    def __init__(self, work):
        self.runtime = os.path.join(work, "runtime")
        shutil.rmtree(self.runtime, ignore_errors=True)
        os.makedirs(self.runtime, mode=0o700)
        os.chmod(self.runtime, 0o700)
        self.socket = f"kvn-test-{os.getpid()}"
        self.log = os.path.join(work, "weston.log")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen(["weston", "--backend=headless-backend.so", "--xwayland",
                                      # A common monitor: restored frames are cut to the monitor's size.
                                      "--width=1920", "--height=1080",
                                      f"--socket={self.socket}", "--idle-time=0", f"--log={self.log}"],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.display = wait_until(self._display, WESTON_START_S)
        if not self.display:
            self.stop()
            raise RuntimeError("weston gave no X display: " + self._log()[-800:])

    def _log(self):
        try:
            with open(self.log) as f:
                return f.read()
        except OSError:
            return ""

    def _display(self):
        if self.proc.poll() is not None:
            return None
        m = re.search(r"xserver listening on display (:\d+)", self._log())
        return m.group(1) if m else None

    def env(self, home, **extra):
        return app_env(home, WORK, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket, **extra)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)


def colours(wid, env):
    """Distinct colours in a sample of the window's pixels, as the X server has them."""
    raw = subprocess.run(["xwd", "-id", wid, "-silent"], capture_output=True, env=env).stdout
    return len({raw[i:i + 3] for i in range(2000, len(raw) - 4, 4 * 97)})


@test("with no X display at all the app says so in one line")
def t_no_display(weston, home):
    env = weston.env(home)
    env.pop("DISPLAY", None)
    p = subprocess.run([APP], env=env, timeout=60, capture_output=True, text=True)
    lines = [line for line in p.stderr.splitlines() if line.strip()]
    assert p.returncode == 1, (p.returncode, p.stderr[-600:])
    assert len(lines) == 1 and "X11 display" in lines[0] and "DISPLAY is not set" in lines[0], lines
    assert "hotkey" not in p.stderr, p.stderr


@test("on Wayland the app runs through XWayland, takes a link and quits from its tray")
def t_wayland(weston, home, watcher):
    env = weston.env(home, DISPLAY=weston.display)
    log = open(os.path.join(WORK, "app.log"), "w")
    app = subprocess.Popen([APP], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        w = mapped_window(env=env, timeout=30)
        assert w, f"no mapped window on XWayland; app {'ended ' + str(app.returncode) if app.poll() is not None else 'running'}"
        assert (w[2], w[3]) == (340, 760), f"window {w[2]}x{w[3]}, saved 340x760"
        # The document is painted, not only the window mapped.
        painted = wait_until(lambda: colours(w[5], env) > 5, 60, 0.5)
        assert painted, f"the window shows {colours(w[5], env)} colours"
        second = subprocess.run([APP, "kvn://connect?token=wayland-token"], env=env, timeout=30,
                                capture_output=True, text=True)
        assert second.returncode == 0, (second.returncode, second.stderr[-500:])
        assert wait_until(lambda: (read_settings(home) or {}).get("overlay_token") == "wayland-token", 10), \
            read_settings(home)
        # A launch without an X display can still hand its link over.
        bare = dict(env)
        bare.pop("DISPLAY")
        third = subprocess.run([APP, "kvn://connect?token=no-display"], env=bare, timeout=30,
                               capture_output=True, text=True)
        assert third.returncode == 0, (third.returncode, third.stderr[-500:])
        assert wait_until(lambda: (read_settings(home) or {}).get("overlay_token") == "no-display", 10), \
            read_settings(home)
        tray = watcher.tray()
        assert tray, "no tray item registered with the watcher"
        tray.click("Quit Korvane")
        rc = wait_until(lambda: app.poll() is not None and (app.returncode,), 20)
        assert rc == (0,), f"the app did not quit in order: {rc}"
        assert main_window(env=env) is None, "a window outlived the app"
    finally:
        if app.poll() is None:
            app.kill()
            app.wait(10)
        log.close()


@test("on XWayland hiding and showing keeps the window's place, and a hide never moves the saved frame")
def t_hide_show(weston, home, watcher):
    env = weston.env(home, DISPLAY=weston.display)
    log = open(os.path.join(WORK, "app-hide-show.log"), "w")
    items = lambda: sum(1 for line in watcher.lines if line.startswith("ITEM "))
    before = items()
    app = subprocess.Popen([APP], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        assert mapped_window(env=env, timeout=30), "no mapped window on XWayland"
        placed = settled_window(env)
        time.sleep(1.0)  # longer than the frame saver's quiet time
        saved = (read_settings(home) or {}).get("frame")
        assert wait_until(lambda: items() > before, 15), "this app's tray item never registered"
        tray = watcher.tray()
        for show in ("hotkey", "tray"):
            subprocess.run(["xdotool", "key", "ctrl+shift+b"], env=env, check=True)
            assert wait_until(lambda: not (main_window(env=env) or [0] * 5)[4], 15), f"{show}: not hidden by the hotkey"
            if show == "hotkey":
                subprocess.run(["xdotool", "key", "ctrl+shift+b"], env=env, check=True)
            else:
                tray.click("Show Overlay  (Ctrl+Shift+B)")
            assert mapped_window(env=env, timeout=15), f"{show}: not shown again"
            back = settled_window(env)
            print(f"  {show}: placed {placed[:4]}, back {back[:4]}", flush=True)
            assert back[:2] == placed[:2], f"{show}: shown again at {back[:2]}, hidden at {placed[:2]}"
            time.sleep(1.0)  # longer than the frame saver's quiet time
            # The saved place stays. (Its height may still follow the document's
            # fit here: weston gives the window its own size at each map.)
            now = (read_settings(home) or {}).get("frame") or {}
            assert (now.get("x"), now.get("y")) == (saved["x"], saved["y"]), (show, now, saved)
        tray.click("Quit Korvane")
        assert wait_until(lambda: app.poll() is not None, 20), "the app did not quit"
    finally:
        if app.poll() is None:
            app.kill()
            app.wait(10)
        log.close()


def main():
    home = os.path.join(WORK, "home-wayland")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(os.path.join(WORK, "logs"), exist_ok=True)
    seed_settings(home, {"frame": {"x": 200, "y": 150, "w": 340, "h": 760}})
    t0 = time.time()
    weston = Weston(WORK)
    print(f"weston up on {weston.display} in {time.time() - t0:.1f}s", flush=True)
    watcher = Watcher(WATCHER)
    try:
        t_no_display(weston, home)
        t_wayland(weston, home, watcher)
        t_hide_show(weston, home, watcher)
    finally:
        watcher.stop()
        weston.stop()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
