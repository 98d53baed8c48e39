#!/usr/bin/env python3
"""Drives the real kvn-overlay on an X display: windows, bridge, log events,
deep links, hotkey, tray, asset protocol and the no-bus single instance.

Needs DISPLAY (with a window manager and a compositor) and a session bus
(DBUS_SESSION_BUS_ADDRESS); 40-desktop.sh provides both.
Usage: desktop_test.py APP FAKE_WATCHER CORPUS_LOGS WORKDIR
Prints one line per test and "N passed, M failed"; exit status 1 on failure.
"""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import time

import kvn_desktop
from kvn_desktop import (CALL, IMAGE, RESULTS, Driver as WebDriver, config_dir, free_port, main_window, read_settings,
                         summary, test, tiny_png, wait_until)

APP, WATCHER, CORPUS, WORK = sys.argv[1:5]
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LOG_NAME = "bg-2020-09-08_6ba5467449"
SPAWNED = []  # helper processes a test started and the run must end


def app_env(home, **extra):
    return kvn_desktop.app_env(home, WORK, **extra)


def Driver(port):
    """A WebDriver client whose sessions start the app under test."""
    return WebDriver(port, APP)


@test("main window appears at its saved frame, with the bridge")
def t_window(d, home):
    w = wait_until(lambda: (main_window() or [0] * 5)[4] and main_window(), 15)
    assert w, "main window never mapped"
    assert (w[0], w[1]) == (200, 150), f"window at {w[:2]}, saved frame (200, 150)"
    shape = d.run("""const k = window.__KVN__; return {label: k.window.label, config: k.config,
        fns: ['invoke','listen','convertFileSrc'].map(n => typeof k[n]),
        url: location.href};""")
    assert shape["label"] == "main", shape
    assert shape["config"] == {"serviceBase": "http://127.0.0.1:9", "cardImageServiceBase": "http://127.0.0.1:9",
                               "renderCdnBase": "http://127.0.0.1:9/v1", "windowOpacity": True}, shape
    assert shape["fns"] == ["function"] * 3, shape
    assert shape["url"].startswith("korvane://localhost/"), shape


@test("commands answer, reject with their text, and unknown names are refused")
def t_invoke(d, home):
    got = d.run_async(CALL, "get_settings", {})
    assert got["ok"] and "opacity" in got["value"] and "font_scale" in got["value"], got
    got = d.run_async(CALL, "no_such_command", {})
    assert got == {"ok": False, "error": "command not found"}, got
    got = d.run_async(CALL, "set_overlay_token", {"token": "   "})
    assert got == {"ok": False, "error": "empty token"}, got
    size = d.run_async("const done = arguments[0]; window.__KVN__.window.innerSize().then(done, e => done(String(e)));")
    scale = d.run_async("const done = arguments[0]; window.__KVN__.window.scaleFactor().then(done, e => done(String(e)));")
    assert scale == 1, scale
    w = main_window()
    assert size == {"width": w[2], "height": w[3]}, (size, w)


@test("moving the overlay saves its frame")
def t_frame_saved(d, home):
    w = main_window()
    subprocess.run(["xdotool", "windowmove", w[5], "260", "210"], check=True)
    ok = wait_until(lambda: (read_settings(home) or {}).get("frame", {}) and
                    (read_settings(home)["frame"]["x"], read_settings(home)["frame"]["y"]) == (260, 210), 5)
    assert ok, read_settings(home)


@test("the document receives kvn://event for every event of the log")
def t_events(d, home):
    folder = os.path.join(WORK, "logs", "Hearthstone_2025_01_01_10_00_00")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(CORPUS, LOG_NAME + ".log"), "rb") as f:
        text = f.read()
    with open(os.path.join(folder, "Power.log"), "wb") as f:
        f.write(text if text.endswith(b"\n") else text + b"\n")
    with open(os.path.join(CORPUS, LOG_NAME + ".events.jsonl")) as f:
        want = [json.loads(line)["type"] for line in f if line.strip()]
    # The golden stream is the recognisers' events; the fights, the lobby, the
    # fights' odds (played on a worker, so they arrive whenever they are ready) and
    # the core's key of a game that ends come besides them.
    board = ("combat", "combat_result", "lobby", "combat_odds", "game_key")

    def recognised():
        return [e for e in d.run("return window.__t_events") if e.get("type") not in board]

    wait_until(lambda: len(recognised()) >= len(want) or None, 30, 0.3)
    got = recognised()
    assert [e["type"] for e in got] == want, ([e.get("type") for e in got], want)


@test("a second launch with a connect link stores the token and tells the document")
def t_deep_link(d, home):
    p = subprocess.run([APP, "kvn://connect?token=a%2Bb.c%7E"], env=app_env(home), timeout=20,
                       capture_output=True, text=True)
    assert p.returncode == 0, (p.returncode, p.stderr[-500:])
    assert wait_until(lambda: (read_settings(home) or {}).get("overlay_token") == "a+b.c~", 5), read_settings(home)
    mode = stat.S_IMODE(os.stat(os.path.join(config_dir(home), "settings.json")).st_mode)
    assert mode == 0o600, oct(mode)
    assert read_settings(home)["sync_enabled"] is True
    got = wait_until(lambda: d.run("return window.__t_connected"), 5)
    assert got == [None], got


@test("the front that hands links over loads no toolkit and leaves no link on its command line")
def t_front(d, home):
    libs = subprocess.run(["ldd", APP], capture_output=True, text=True, check=True).stdout
    assert "libgtk" not in libs and "libwebkit" not in libs, libs
    # A launch that hands its link over: its command line, read while it runs, loses the token at once.
    p = subprocess.Popen([APP, "kvn://connect?token=front-check"], env=app_env(home), stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    seen = []
    while p.poll() is None:
        try:
            with open(f"/proc/{p.pid}/cmdline", "rb") as f:
                seen.append(f.read())
        except OSError:
            break
    assert p.wait(20) == 0, p.stderr.read()
    assert wait_until(lambda: (read_settings(home) or {}).get("overlay_token") == "front-check", 5)
    ours = [c for c in seen if c.startswith(APP.encode())]
    assert ours, "never saw the launch's own command line"
    assert b"front-check" not in ours[-1], ours[-1]


@test("the hotkey toggles the overlay")
def t_hotkey(d, home):
    assert main_window()[4]
    subprocess.run(["xdotool", "key", "ctrl+shift+b"], check=True)
    assert wait_until(lambda: not main_window()[4], 5), "still shown after the first press"
    subprocess.run(["xdotool", "key", "ctrl+shift+b"], check=True)
    assert wait_until(lambda: main_window()[4], 5), "still hidden after the second press"


@test("the asset protocol serves card-art files only")
def t_assets(d, home):
    art = os.path.join(home, ".cache", "com.korvane.overlay", "card-art")
    os.makedirs(art, exist_ok=True)
    png = tiny_png()
    for p in (os.path.join(art, "BG_OK.png"), os.path.join(WORK, "outside.png")):
        with open(p, "wb") as f:
            f.write(png)
    link = os.path.join(art, "link.png")
    if not os.path.islink(link):
        os.symlink(os.path.join(WORK, "outside.png"), link)
    conv = lambda p: d.run("return window.__KVN__.convertFileSrc(arguments[0])", p)
    cases = [
        (conv(os.path.join(art, "BG_OK.png")), "loaded"),
        (conv(os.path.join(WORK, "outside.png")), "refused"),
        (conv(link), "refused"),
        (conv(art + "/../../../outside.png"), "refused"),
        ("korvane-asset://localhost/" + art + "/..%2f..%2f..%2foutside.png", "refused"),
        (conv("/etc/passwd"), "refused"),
    ]
    for src, want in cases:
        got = d.run_async(IMAGE, src)
        assert got == want, (src, got)
    # "card_art_path" answers from a worker thread; a cached picture needs no network.
    got = d.run_async(CALL, "card_art_path", {"cardId": "BG_OK", "dbfId": 1, "proxyUrl": "http://127.0.0.1:9/x"})
    assert got["ok"] and got["value"].endswith("/card-art/BG_OK.png"), got
    assert d.run_async(IMAGE, conv(got["value"])) == "loaded"


@test("navigation away from the embedded document is refused")
def t_navigation(d, home):
    d.run("window.__t_before_navigation = true; location.href = 'https://example.invalid/'; return null;")
    # Refused at once: the same document stays, looked at throughout a second.
    end = time.monotonic() + 1.0
    while time.monotonic() < end:
        assert d.url().startswith("korvane://localhost/"), d.url()
        assert d.run("return window.__t_before_navigation === true && typeof window.__KVN__") == "object"
        time.sleep(0.1)


def descendants(pid):
    kids = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                with open(f"/proc/{entry}/comm") as f:
                    kids.setdefault(ppid, []).append((int(entry), f.read().strip()))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        for child in kids.get(todo.pop(), []):
            out.append(child)
            todo.append(child[0])
    return out


@test("comp and pool windows open beside the overlay and share its web process")
def t_secondary(d, home):
    got = d.run_async(CALL, "open_pool_window", {})
    assert got == {"ok": True, "value": None}, got
    got = d.run_async(CALL, "open_comp_window", {"slug": "Undead-Army 3"})
    assert got == {"ok": True, "value": None}, got
    pool = wait_until(lambda: (main_window("^Korvane — Minion pool$") or [0] * 5)[4] and
                      main_window("^Korvane — Minion pool$"), 10)
    comp = wait_until(lambda: (main_window("^Korvane — Comp$") or [0] * 5)[4] and main_window("^Korvane — Comp$"), 10)
    assert pool and comp, (pool, comp)
    main = main_window()
    assert (pool[2], pool[3]) == (340, 640) and (comp[2], comp[3]) == (360, 640), (pool, comp)
    assert pool[1] == main[1] and pool[0] == main[0] + main[2] + 12, (pool, main)
    app_pid = int(subprocess.run(["xdotool", "getwindowpid", main[5]], capture_output=True, text=True).stdout)
    web = [p for p, comm in descendants(app_pid) if comm.startswith("WebKitWebProces")]
    assert len(web) == 1, web
    # The comp window loaded our document with the cleaned slug.
    got = d.run_async(CALL, "close_overlay_window", {})  # from main: hides main
    assert got["ok"], got
    assert wait_until(lambda: not main_window()[4], 5)
    subprocess.run(["xdotool", "key", "ctrl+shift+b"], check=True)
    assert wait_until(lambda: main_window()[4], 5)


@test("the document sizes its window but cannot place it")
def t_window_ops(d, home):
    got = d.run_async("""const done = arguments[0];
        window.__KVN__.window.setSize({width: 300, height: 420}).then(done, e => done(String(e)));""")
    assert got is None, got
    # The overlay's own layout keeps adjusting its height; the width is ours.
    assert wait_until(lambda: main_window()[2] == 300, 5), main_window()
    assert d.run("return typeof window.__KVN__.window.setPosition") == "undefined"
    assert d.run("try { window.__KVN__.window.label = 'x'; } catch (e) {} return window.__KVN__.window.label") == "main"


def pixel(x, y):
    raw = subprocess.run(["xwd", "-root", "-silent"], capture_output=True).stdout
    be = lambda off: int.from_bytes(raw[off:off + 4], "big")
    header, bpl, bpp, ncolors = be(0), be(48), be(44) // 8, be(76)
    off = header + ncolors * 12 + y * bpl + x * bpp
    if len(raw) < off + 3:
        return None  # no dump while the screen is being redirected
    b, g, r = raw[off], raw[off + 1], raw[off + 2]  # 32-bit little-endian BGRX
    return (r, g, b)


@test("transparent with a compositor, opaque dark without, switching live")
def t_compositing(d, home):
    pid = int(os.environ.get("KVN_TEST_COMPOSITOR_PID", "0"))
    assert pid, "no compositor pid from session.sh"
    x, y, w, h, _, _ = main_window()
    px, py = x + w - 2, y + 2  # the rounded panel leaves the top right corner empty
    dark = (18, 20, 26)
    near = lambda a, b: a is not None and all(abs(i - j) <= 3 for i, j in zip(a, b))
    shown = pixel(px, py)
    assert not near(shown, dark), f"composited corner shows {shown}"
    os.kill(pid, 15)
    assert wait_until(lambda: near(pixel(px, py), dark), 30), pixel(px, py)
    comp = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    SPAWNED.append(comp)
    os.environ["KVN_TEST_COMPOSITOR_PID"] = str(comp.pid)
    # A compositor starting on a busy machine takes a while to paint.
    assert wait_until(lambda: (lambda p: p is not None and not near(p, dark))(pixel(px, py)), 30), pixel(px, py)


def tray_item(watcher_lines):
    for line in watcher_lines:
        if line.startswith("ITEM "):
            _, name, path = line.split()
            return name, path
    return None


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=10,
                          check=True).stdout


@test("the tray menu lists its items and they act")
def t_tray(d, home, lines):
    item = wait_until(lambda: tray_item(lines), 10)
    assert item, "no tray item registered with the watcher"
    name, path = item
    title = gdbus("--dest", name, "--object-path", path, "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.kde.StatusNotifierItem", "Title")
    assert "'Korvane'" in title, title
    # Run from the build (no installed icon): the icon comes from the checkout.
    icon = gdbus("--dest", name, "--object-path", path, "--method", "org.freedesktop.DBus.Properties.Get",
                 "org.kde.StatusNotifierItem", "IconName")
    assert "'com.korvane.overlay'" in icon, icon
    theme_path = gdbus("--dest", name, "--object-path", path, "--method", "org.freedesktop.DBus.Properties.Get",
                       "org.kde.StatusNotifierItem", "IconThemePath")
    icons = os.path.join(ROOT, "packaging", "icons")
    assert f"'{icons}'" in theme_path, (theme_path, icons)
    assert os.path.exists(os.path.join(icons, "com.korvane.overlay.svg"))
    menu = re.search(r"objectpath '([^']+)'", gdbus("--dest", name, "--object-path", path, "--method",
                                                     "org.freedesktop.DBus.Properties.Get",
                                                     "org.kde.StatusNotifierItem", "Menu")).group(1)
    layout = gdbus("--dest", name, "--object-path", menu, "--method", "com.canonical.dbusmenu.GetLayout",
                   "--", "0", "-1", "[]")
    entries = re.findall(r"\((\d+), \{([^{}]*)\}, (?:@av )?\[\]\)", layout)
    labels = []
    ids = {}
    for mid, props in entries:
        m = re.search(r"'label': <'([^']*)'>", props)
        label = m.group(1).replace("\\u2026", "\u2026") if m else ("-" if "separator" in props else "?")
        labels.append(label)
        ids[label] = mid
    assert labels == ["Show Overlay  (Ctrl+Shift+B)", "Settings\u2026", "Match History", "Reset Window Position",
                      "-", "Quit Korvane"], labels

    def click(label):
        gdbus("--dest", name, "--object-path", menu, "--method", "com.canonical.dbusmenu.Event", "--",
              ids[label], "clicked", "<0>", "0")

    subprocess.run(["xdotool", "key", "ctrl+shift+b"], check=True)
    assert wait_until(lambda: not main_window()[4], 5)
    click("Reset Window Position")
    assert wait_until(lambda: main_window()[4] and main_window()[:2] == (60, 60), 5), main_window()
    subprocess.run(["xdotool", "key", "ctrl+shift+b"], check=True)
    assert wait_until(lambda: not main_window()[4], 5)
    click("Show Overlay  (Ctrl+Shift+B)")
    assert wait_until(lambda: main_window()[4], 5), "show item did not show the overlay"
    click("Match History")
    assert wait_until(lambda: (main_window("^Korvane — History$") or [0] * 5)[4], 10), \
        "the history item opened no history window"
    click("Quit Korvane")
    assert wait_until(lambda: main_window() is None, 10), "the app did not quit"


@test("without a session bus a second launch still hands its link to the first")
def t_no_bus(home2):
    env = app_env(home2, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
    # The first launch itself carries a link: it is applied once setup is done.
    first = subprocess.Popen([APP, "kvn://connect?token=from-first"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        assert wait_until(lambda: (main_window() or [0] * 5)[4], 20), "first instance shows no window"
        assert wait_until(lambda: (read_settings(home2) or {}).get("overlay_token") == "from-first", 5), \
            read_settings(home2)
        # The link reached the overlay through a pipe: its command line never had it.
        with open(f"/proc/{first.pid}/cmdline", "rb") as f:
            assert b"from-first" not in f.read()
        p = subprocess.run([APP, "kvn://connect?token=from-second"], env=env, timeout=20, capture_output=True,
                           text=True)
        assert p.returncode == 0, (p.returncode, p.stderr[-500:])
        assert wait_until(lambda: (read_settings(home2) or {}).get("overlay_token") == "from-second", 5), \
            read_settings(home2)
        assert first.poll() is None, "the first instance ended"
    finally:
        first.terminate()
        try:
            first.wait(10)
        except subprocess.TimeoutExpired:
            first.kill()


@test("a hotkey held by another application makes start-up fail with the setup error")
def t_hotkey_taken(home2, home3):
    # Separate homes give separate runtime folders: two primaries, one hotkey.
    bus = "unix:path=/nonexistent/bus"
    first = subprocess.Popen([APP], env=app_env(home2, DBUS_SESSION_BUS_ADDRESS=bus),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_until(lambda: (main_window() or [0] * 5)[4], 20), "first instance shows no window"
        p = subprocess.run([APP], env=app_env(home3, DBUS_SESSION_BUS_ADDRESS=bus), timeout=30,
                           capture_output=True, text=True)
        assert p.returncode == 101, (p.returncode, p.stderr[-500:])
        assert "setup failed: " in p.stderr and "CmdOrCtrl+Shift+B" in p.stderr, p.stderr[-500:]
    finally:
        first.terminate()
        try:
            first.wait(10)
        except subprocess.TimeoutExpired:
            first.kill()


def main():
    home = os.path.join(WORK, "home")
    home2 = os.path.join(WORK, "home2")
    home3 = os.path.join(WORK, "home3")
    for h in (home, home2, home3):
        shutil.rmtree(h, ignore_errors=True)
        os.makedirs(h)
    shutil.rmtree(os.path.join(WORK, "logs"), ignore_errors=True)
    os.makedirs(os.path.join(WORK, "logs"))
    os.makedirs(config_dir(home))
    with open(os.path.join(config_dir(home), "settings.json"), "w") as f:
        json.dump({"frame": {"x": 200, "y": 150, "w": 340, "h": 760}}, f)

    watcher = subprocess.Popen([WATCHER], stdout=subprocess.PIPE, text=True)
    lines = []
    assert watcher.stdout.readline().startswith("READY")

    def pump():
        for line in watcher.stdout:
            lines.append(line.strip())
    import threading
    threading.Thread(target=pump, daemon=True).start()

    port = free_port()
    driver_log = open(os.path.join(WORK, "webdriver.log"), "w")
    wd = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=app_env(home),
                          stdout=driver_log, stderr=subprocess.STDOUT)
    try:
        d = Driver(port)
        assert wait_until(d.up, 10), "WebKitWebDriver did not start"
        d.start()
        ready = wait_until(lambda: d.run("return document.readyState === 'complete' && !!window.__KVN__"), 15)
        assert ready, "document never loaded"
        d.run_async("""const done = arguments[0];
            window.__t_events = []; window.__t_connected = [];
            Promise.all([window.__KVN__.listen('kvn://event', p => window.__t_events.push(p)),
                         window.__KVN__.listen('kvn://connected', p => window.__t_connected.push(p))])
              .then(() => done(true));""")
        for t in (t_window, t_invoke, t_frame_saved, t_events, t_deep_link, t_front, t_hotkey, t_assets, t_navigation,
                  t_window_ops, t_secondary, t_compositing):
            t(d, home)
        t_tray(d, home, lines)
        d.stop()
    finally:
        wd.terminate()
        watcher.terminate()
        wd.wait(10)
        watcher.wait(10)
    t_no_bus(home2)
    t_hotkey_taken(home2, home3)
    for p in SPAWNED:
        p.terminate()
        p.wait(10)

    return summary()


if __name__ == "__main__":
    sys.exit(main())
