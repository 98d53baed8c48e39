#!/usr/bin/env python3
"""Measures kvn-overlay on an X display (see measure-desktop.sh):
  - exec -> window mapped and exec -> first paint of the document (median of RUNS launches);
  - PSS summed over the app and its web/network processes, main window alone
    and with the comp and pool windows open;
  - CPU over IDLE_SECONDS while following a log that does not change.
The same run measures BASELINE (webkit_baseline: one blank web view with the
app's web settings) the same way, and gives the app's figures as ratios to it.
Usage: measure_desktop.py APP CORPUS_LOGS WORKDIR [BASELINE]
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

from Xlib import X, display, error as Xerror

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.argv += [""] * 5
APP, CORPUS, WORK, BASELINE = sys.argv[1:5]
import desktop_test as dt  # noqa: E402  (reuses its helpers; its own main() does not run)
dt.APP, dt.WORK = APP, WORK

RUNS = int(os.environ.get("RUNS", "5"))
IDLE_SECONDS = int(os.environ.get("IDLE_SECONDS", "60"))
FRAME = (100, 100, 340, 760)


# The screen is read through one Xlib connection: polling with xwd, xdotool
# and xwininfo started processes that competed with the launch being timed.
_X = display.Display()
_ROOT = _X.screen().root
# The baseline shows a page of this colour, so its content is told apart from
# the empty window GTK maps before the web process has drawn anything.
BASELINE_PAGE_RGB = (0x20, 0x40, 0x80)


def region_pixels():
    x, y, w, h = FRAME
    return _ROOT.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data


def pixel(data, x, y):
    o = (y * FRAME[2] + x) * 4
    return data[o + 2], data[o + 1], data[o]


def baseline_drawn(data):
    return pixel(data, FRAME[2] // 2, FRAME[3] // 2) == BASELINE_PAGE_RGB


def app_drawn(before):
    # The overlay's window is transparent until the document draws: any change
    # in the frame is the document's own pixels.
    return lambda data: data != before


def window_viewable(title):
    pattern = re.compile(title)
    stack = [_ROOT]
    while stack:
        w = stack.pop()
        try:
            name = w.get_wm_name()
            if name and pattern.search(name if isinstance(name, str) else name.decode(errors="replace")):
                if w.get_attributes().map_state == X.IsViewable:
                    return True
            stack.extend(w.query_tree().children)
        except Xerror.XError:
            continue
    return False


def fresh_home(name):
    home = os.path.join(WORK, name)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(dt.config_dir(home))
    with open(os.path.join(dt.config_dir(home), "settings.json"), "w") as f:
        json.dump({"frame": dict(zip("xywh", FRAME))}, f)
    return home


def baseline_cmd():
    return [BASELINE] + [str(v) for v in FRAME]


def first_paint(cmd=None, title="^Korvane$"):
    """Seconds from exec to the window being viewable and to its content being drawn."""
    home = fresh_home("home-paint")
    before = region_pixels()
    drawn = baseline_drawn if cmd else app_drawn(before)
    t0 = time.monotonic()
    p = subprocess.Popen(cmd or [APP], env=dt.app_env(home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = painted = None
    try:
        while time.monotonic() - t0 < 30 and painted is None:
            if mapped is None and window_viewable(title):
                mapped = time.monotonic() - t0
            if drawn(region_pixels()):
                painted = time.monotonic() - t0
            time.sleep(0.005)
    finally:
        p.terminate()
        p.wait(10)
    time.sleep(0.5)
    return mapped, painted


def pss_kib(pids, fields=("Pss:",)):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(fields):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def uss_kib(pids):
    """Pages only these processes hold: unlike PSS, not lowered by other
    programs on the machine that map the same libraries."""
    return pss_kib(pids, ("Private_Clean:", "Private_Dirty:"))


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return total


base_parts = []
base_uss = [0]


def baseline_pss():
    """PSS of the baseline window and its web processes once its page is shown."""
    home = fresh_home("home-baseline")
    p = subprocess.Popen(baseline_cmd(), env=dt.app_env(home), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    try:
        if not dt.wait_until(lambda: (lambda w: w and w[4])(dt.main_window("^Korvane baseline$")), 30):
            return 0
        time.sleep(3)
        procs = [p.pid] + [c for c, _ in dt.descendants(p.pid)]
        base_parts[:] = [("webkit_baseline", pss_kib([p.pid]))] + [
            (c, pss_kib([k])) for k, c in dt.descendants(p.pid)]
        base_uss[0] = uss_kib(procs)
        return pss_kib(procs)
    finally:
        p.terminate()
        p.wait(10)


def main():
    os.makedirs(WORK, exist_ok=True)
    logs = os.path.join(WORK, "logs")
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(os.path.join(logs, "Hearthstone_2025_01_01_10_00_00"))
    shutil.copy(os.path.join(CORPUS, dt.LOG_NAME + ".log"),
                os.path.join(logs, "Hearthstone_2025_01_01_10_00_00", "Power.log"))

    maps, paints, base_maps, base_paints = [], [], [], []
    # Interleaved, so both see the same load on the machine.
    for _ in range(RUNS):
        m, p = first_paint()
        if m is not None:
            maps.append(m)
        if p is not None:
            paints.append(p)
        if BASELINE:
            m, p = first_paint(baseline_cmd(), "^Korvane baseline$")
            if m is not None:
                base_maps.append(m)
            if p is not None:
                base_paints.append(p)
    print(f"exec -> window mapped: median {statistics.median(maps) * 1000:.0f} ms over {len(maps)} runs "
          f"(min {min(maps) * 1000:.0f}, max {max(maps) * 1000:.0f})")
    print(f"exec -> first paint:   median {statistics.median(paints) * 1000:.0f} ms over {len(paints)} runs "
          f"(min {min(paints) * 1000:.0f}, max {max(paints) * 1000:.0f}); "
          f"paint/map ratio {statistics.median(paints) / statistics.median(maps):.2f}")
    if base_paints:
        print(f"baseline exec -> first paint: median {statistics.median(base_paints) * 1000:.0f} ms over "
              f"{len(base_paints)} runs (min {min(base_paints) * 1000:.0f}, max {max(base_paints) * 1000:.0f}); "
              f"app/baseline ratio {statistics.median(paints) / statistics.median(base_paints):.2f}")
    base_pss = baseline_pss() if BASELINE else 0
    if base_pss:
        print(f"baseline PSS, one blank web view: {base_pss / 1024:.1f} MiB (USS {base_uss[0] / 1024:.1f}): " + ", ".join(
            f"{c} {k / 1024:.1f}" for c, k in base_parts))

    home = fresh_home("home-mem")
    port = dt.free_port()
    wd = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=dt.app_env(home),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        d = dt.Driver(port)
        assert dt.wait_until(d.up, 10), "WebKitWebDriver did not start"
        d.start()
        dt.wait_until(lambda: d.run("return document.readyState === 'complete' && !!window.__KVN__"), 15)
        time.sleep(3)
        w = dt.main_window()
        app_pid = int(subprocess.run(["xdotool", "getwindowpid", w[5]], capture_output=True, text=True).stdout)
        procs = lambda: [app_pid] + [p for p, _ in dt.descendants(app_pid)]
        one = pss_kib(procs())
        d.run_async(dt.CALL, "open_pool_window", {})
        d.run_async(dt.CALL, "open_comp_window", {"slug": "undead-3"})
        time.sleep(5)
        three = pss_kib(procs())
        three_uss = uss_kib(procs())
        if base_uss[0]:
            print(f"USS, three windows: {three_uss / 1024:.1f} MiB ({three_uss / base_uss[0]:.2f}x baseline)")
        parts = [("kvn-overlay", pss_kib([app_pid]))] + [(c, pss_kib([p])) for p, c in dt.descendants(app_pid)]
        ratio = lambda v: f" ({v / base_pss:.2f}x baseline)" if base_pss else ""
        print(f"PSS, main window only: {one / 1024:.1f} MiB{ratio(one)}")
        print(f"PSS, three windows:    {three / 1024:.1f} MiB{ratio(three)} ({three / one:.2f}x one window; "
              f"{three / 1024 / 180:.2f} of the 180 MiB target): "
              + ", ".join(f"{c} {k / 1024:.1f}" for c, k in parts))

        def idle_cpu():
            t0, c0 = time.monotonic(), cpu_ticks(procs())
            time.sleep(IDLE_SECONDS)
            t1, c1 = time.monotonic(), cpu_ticks(procs())
            return (c1 - c0) / os.sysconf("SC_CLK_TCK") / (t1 - t0) * 100

        pct = idle_cpu()
        print(f"CPU idle, three windows, following a log: {pct:.2f} % of one core over {IDLE_SECONDS} s "
              f"({pct:.2f}x the 1 % target)")
        # Same again with the document's CSS animations stopped: what the
        # shell and the log watcher cost on their own.
        d.run("""const s = document.createElement('style');
            s.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
            document.head.appendChild(s); return null;""")
        time.sleep(2)
        still = idle_cpu()
        print(f"CPU idle, main document's animations stopped: {still:.2f} % of one core "
              f"(ratio animated/stopped {pct / max(still, 0.01):.1f})")
        d.stop()
    finally:
        wd.terminate()
        wd.wait(10)


if __name__ == "__main__":
    main()
