#!/usr/bin/env python3
"""Measures how long a launch carrying a connect link shows the link in its
/proc/PID/cmdline, which every local user can read. Not a test: prints figures.

A running overlay is started first; then each launch `APP 'kvn://connect?token=…'`
hands its link over and ends. The command line of each launch is read in a
tight loop from just after the process starts until the token is gone (or the
process ended). The same is done with the overlay executable itself
(kvn-overlay-gui, which loads GTK and WebKitGTK before it can act) as the
baseline run alongside.

Usage (on a display, inside a session bus):
  tools/desktop-tests/session.sh dbus-run-session -- python3 tools/desktop-tests/link_exposure.py APP [TRIES]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

APP = os.path.abspath(sys.argv[1])
TRIES = int(sys.argv[2]) if len(sys.argv) > 2 else 30
GUI = os.path.join(os.path.dirname(APP), "kvn-overlay-gui")


def exposure(exe, token, env):
    p = subprocess.Popen([exe, f"kvn://connect?token={token}"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    path = f"/proc/{p.pid}/cmdline"
    first = last = None
    needle = token.encode()
    while True:
        try:
            with open(path, "rb") as f:
                text = f.read()
        except OSError:
            break
        now = time.perf_counter()
        if needle in text:
            first = first or now
            last = now
        elif first is not None or (b"kvn-overlay" in text and b"python" not in text):
            break  # the front has run and the token is gone
        if p.poll() is not None:
            break
    p.wait(30)
    return 0.0 if first is None else (last - first) * 1000


def main():
    home = tempfile.mkdtemp(prefix="kvn-exposure-")
    env = dict(os.environ, HOME=home, KVN_LOGS_DIR=os.path.join(home, "Logs"), NO_AT_BRIDGE="1",
               GTK_USE_PORTAL="0", KVN_SERVICE_BASE="http://127.0.0.1:9")
    for k in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
        env.pop(k, None)
    os.makedirs(env["KVN_LOGS_DIR"])
    overlay = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        end = time.time() + 30
        while time.time() < end and subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Korvane$"],
                                                   capture_output=True).returncode != 0:
            time.sleep(0.2)
        for name, exe in (("kvn-overlay (front)", APP), ("kvn-overlay-gui (baseline)", GUI)):
            if not os.path.exists(exe):
                continue
            ms = [exposure(exe, f"secret{name[:3]}{i:04d}", env) for i in range(TRIES)]
            print(f"{name}: token visible for median {statistics.median(ms):.2f} ms, max {max(ms):.2f} ms, "
                  f"{sum(1 for m in ms if m > 0)}/{TRIES} launches seen with it")
    finally:
        overlay.terminate()
        overlay.wait(10)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
