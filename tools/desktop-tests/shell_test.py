#!/usr/bin/env python3
"""The GTK shell against the X server: the hero-pick banner's real geometry,
a held hotkey, crafted bridge messages and the asset scheme's file rules.

Needs DISPLAY (with a window manager) and a session bus; 43-desktop-shell.sh
provides both through session.sh.
Usage: shell_test.py APP WORKDIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

from Xlib import X, display as xdisplay

from kvn_desktop import (CALL, IMAGE, app_session, main_window, mapped_window, read_settings, seed_settings, summary,
                         test, tiny_png, wait_until)

APP, WORK = sys.argv[1:3]
FRAME = {"x": 200, "y": 150, "w": 340, "h": 760}


def min_size_hint(wid):
    out = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
    m = re.search(r"program specified minimum size: (\d+) by (\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else None


def geometry_is(size, pos=None):
    def check():
        w = main_window()
        return w if w and w[4] and tuple(w[2:4]) == size and (pos is None or tuple(w[:2]) == pos) else None
    return check


def hint_is(size):
    return lambda: (lambda w: w if w and min_size_hint(w[5]) == size else None)(main_window())


@test("the hero-pick banner is 160 points tall and the saved frame and minimum size return after it")
def t_banner(d, home):
    w = mapped_window()
    assert w and min_size_hint(w[5]) == (240, 320), (w, w and min_size_hint(w[5]))
    wm = int(os.environ.get("KVN_TEST_WM_PID", "0"))
    assert wm > 0, "the session did not say which process is its window manager"
    # During a real hero pick the document stops fitting the window to its
    # content; here the pick is only invoked, so its sizing is held back.
    held = d.run("""const port = window.webkit.messageHandlers.kvn;
        const post = port.postMessage.bind(port);
        port.postMessage = (m) => m && m.k === 'win' && m.op === 'setSize' && window.__t_hold_size
          ? Promise.resolve(null) : post(m);
        window.__t_hold_size = true;
        window.__t_post = post;
        return port.postMessage !== post;""")
    assert held, "could not hold back the document's sizing"
    # The document may have fitted the window to its content before the hold:
    # the saved frame comes back first.
    got = d.run_async("""const done = arguments[0];
        window.__t_post({k: 'win', op: 'setSize', width: 340, height: 760}).then(done, e => done(String(e)));""")
    assert got is None, got
    assert wait_until(geometry_is((340, 760), (200, 150)), 10), main_window()
    assert wait_until(lambda: read_settings(home).get("frame") == FRAME, 10), read_settings(home)
    # The window manager's answer to the end's move still carries the banner's
    # size; when it arrives after the end's resize was asked for, the restore
    # must still win. Whether it does depends on timing, so the banner comes
    # and goes several times, with a prompt window manager and with one that
    # answers only once the app has sent both requests.
    for n, slow_wm in enumerate((False, True) * 4, 1):
        got = d.run_async(CALL, "begin_hero_pick_layout", {})
        assert got == {"ok": True, "value": None}, got
        # 0.62 of the 1920-point monitor, centred, 3 % of 1080 below its top.
        banner = wait_until(geometry_is((1190, 160), (365, 32)), 10)
        assert banner, f"banner geometry {main_window()[:4]}, wanted 1190x160 at (365, 32)"
        assert min_size_hint(banner[5])[1] <= 160, min_size_hint(banner[5])
        if slow_wm:
            os.kill(wm, signal.SIGSTOP)
        try:
            got = d.run_async(CALL, "end_hero_pick_layout", {})
            # It answers the frame it restored, in logical points.
            assert got == {"ok": True, "value": {"width": FRAME["w"], "height": FRAME["h"]}}, got
            if slow_wm:
                # The minimum size goes out with the restore's resize request.
                assert wait_until(hint_is((240, 320)), 10), f"hint {min_size_hint(main_window()[5])}"
        finally:
            if slow_wm:
                os.kill(wm, signal.SIGCONT)
        back = wait_until(geometry_is((340, 760), (200, 150)), 10)
        what = f"round {n}, {'slow' if slow_wm else 'prompt'} window manager"
        assert back, f"after the banner ({what}) {main_window()[:4]}, wanted the saved 340x760 at (200, 150)"
        assert min_size_hint(back[5]) == (240, 320), min_size_hint(back[5])
        assert wait_until(lambda: read_settings(home).get("frame") == FRAME, 10), read_settings(home)
    d.run("window.__t_hold_size = false; return null;")
    # The minimum holds again for the document's own sizing.
    got = d.run_async("""const done = arguments[0];
        window.__KVN__.window.setSize({width: 100, height: 100}).then(done, e => done(String(e)));""")
    assert got is None, got
    small = wait_until(lambda: (lambda w: w if w and w[2] == 240 else None)(main_window()), 10)
    assert small and small[3] >= 320, main_window()
    # Put the window back for the next tests; the document's own fit decides
    # its width from here on, so this is not checked.
    d.run_async("""const done = arguments[0];
        window.__KVN__.window.setSize({width: 340, height: 760}).then(done, e => done(String(e)));""")


class MapEvents:
    """Counts the map-state changes of one X window as the server reports them."""

    def __init__(self, wid):
        self.dpy = xdisplay.Display()
        self.win = self.dpy.create_resource_object("window", int(wid, 0) if wid.startswith("0x") else int(wid))
        self.win.change_attributes(event_mask=X.StructureNotifyMask)
        self.dpy.sync()
        self.changes = []  # (time, "map" | "unmap")
        self.stopped = False
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        while not self.stopped:
            while self.dpy.pending_events():
                e = self.dpy.next_event()
                if e.type == X.MapNotify:
                    self.changes.append((time.time(), "map"))
                elif e.type == X.UnmapNotify:
                    self.changes.append((time.time(), "unmap"))
            time.sleep(0.01)

    def quiet_for(self, seconds, timeout=20):
        """Waits until no change came for `seconds` (at most `timeout`)."""
        end = time.time() + timeout
        while time.time() < end:
            last = self.changes[-1][0] if self.changes else 0
            if time.time() - last >= seconds:
                return True
            time.sleep(0.05)
        return False

    def close(self):
        self.stopped = True
        self.thread.join(5)
        self.dpy.close()


@test("a held hotkey toggles the overlay once; the next press toggles it back")
def t_hotkey_held(d, home):
    w = mapped_window()
    assert w, "overlay not shown"
    events = MapEvents(w[5])
    try:
        subprocess.run(["xdotool", "keydown", "ctrl+shift+b"], check=True)
        assert wait_until(lambda: events.changes, 5), "the first press did not hide the overlay"
        time.sleep(1.5)  # held: the server keeps sending auto-repeats meanwhile
        subprocess.run(["xdotool", "keyup", "ctrl+shift+b"], check=True)
        events.quiet_for(1.0)
        kinds = [k for _, k in events.changes]
        assert kinds == ["unmap"], f"{len(kinds)} map-state changes while held: {kinds[:12]}"
        assert not main_window()[4]
        subprocess.run(["xdotool", "key", "ctrl+shift+b"], check=True)
        assert wait_until(lambda: len(events.changes) >= 2, 5), "the second press did not show the overlay"
        events.quiet_for(1.0)
        kinds = [k for _, k in events.changes]
        assert kinds == ["unmap", "map"], kinds
        assert main_window()[4]
    finally:
        events.close()


# Each crafted message goes straight to the script-message handler or through
# the bridge; every one must be answered with an error, none may end the app.
CRAFTED = """
const done = arguments[0];
const port = window.webkit.messageHandlers.kvn;
const w = window.__KVN__.window;
const cases = [
  ['setSize({})', () => w.setSize({})],
  ['setSize({width: NaN})', () => w.setSize({width: NaN, height: 300})],
  ['setSize(Infinity)', () => w.setSize({width: Infinity, height: 300})],
  ['setSize(1e300)', () => w.setSize({width: 300, height: 1e300})],
  ['setSize(-1)', () => w.setSize({width: -1, height: 300})],
  ['setSize(undefined)', () => w.setSize()],
  ['raw setSize no sizes', () => port.postMessage({k: 'win', op: 'setSize'})],
  ['raw setSize text sizes', () => port.postMessage({k: 'win', op: 'setSize', width: '300', height: '300'})],
  ['raw op number', () => port.postMessage({k: 'win', op: 5})],
  ['raw unknown op', () => port.postMessage({k: 'win', op: 'setPosition', x: 1, y: 1})],
  ['numeric cmd', () => port.postMessage({k: 'invoke', cmd: 42, args: {}})],
  ['missing cmd', () => port.postMessage({k: 'invoke'})],
  ['array args', () => port.postMessage({k: 'invoke', cmd: 'get_settings', args: [1, 2]})],
  ['string args', () => port.postMessage({k: 'invoke', cmd: 'set_overlay_token', args: 'x'})],
  ['numeric kind', () => port.postMessage({k: 1})],
  ['no kind', () => port.postMessage({})],
  ['number', () => port.postMessage(123)],
  ['string', () => port.postMessage('invoke')],
  ['null', () => port.postMessage(null)],
  ['wrong arg types', () => window.__KVN__.invoke('set_overlay_token', {token: 5})],
  ['card_art_path wrong types', () => window.__KVN__.invoke('card_art_path', {cardId: [], dbfId: 'x'})],
];
const out = [];
(async () => {
  for (const [name, call] of cases) {
    try {
      const v = await call();
      out.push([name, 'answered', v === undefined ? 'undefined' : JSON.stringify(v)]);
    } catch (e) {
      out.push([name, 'rejected', String(e && e.message)]);
    }
  }
  done(out);
})();
"""


@test("crafted bridge messages are answered with errors and the app keeps running")
def t_crafted(d, home, app_pid):
    # The banner test may have stopped while it held the document's sizing back.
    d.run("window.__t_hold_size = false; return null;")
    got = d.run_async(CRAFTED)
    answered = [c for c in got if c[1] != "rejected" or not c[2]]
    assert not answered, f"answered without an error: {answered}"
    # Still alive, still answering, window still there.
    assert app_pid() is not None, "the app ended"
    still = d.run_async(CALL, "get_settings", {})
    assert still["ok"] and "opacity" in still["value"], still
    assert mapped_window(), "the overlay window is gone"
    size = d.run_async("const done = arguments[0]; window.__KVN__.window.innerSize().then(done, e => done(String(e)));")
    assert size["width"] > 0 and size["height"] > 0, size


@test("the asset scheme serves pictures up to 8,000,000 bytes and refuses bigger files and FIFOs")
def t_asset_files(d, home, app_pid):
    art = os.path.join(home, ".cache", "com.korvane.overlay", "card-art")
    os.makedirs(art, exist_ok=True)
    png = tiny_png()
    # A picture padded after its end to exactly the limit, and one byte more.
    for name, size in (("AT_LIMIT.png", 8_000_000), ("OVER_LIMIT.png", 8_000_001)):
        with open(os.path.join(art, name), "wb") as f:
            f.write(png + b"\0" * (size - len(png)))
    with open(os.path.join(art, "HUGE.png"), "wb") as f:
        f.write(png)
        f.truncate(1 << 30)  # sparse 1 GiB
    fifo = os.path.join(art, "FIFO.png")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    conv = lambda p: d.run("return window.__KVN__.convertFileSrc(arguments[0])", p)
    for name, want in (("AT_LIMIT.png", "loaded"), ("OVER_LIMIT.png", "refused"), ("HUGE.png", "refused"),
                       ("FIFO.png", "refused")):
        got = d.run_async(IMAGE, conv(os.path.join(art, name)))
        assert got == want, (name, got)
    # Several pictures at once while the bridge keeps answering.
    got = d.run_async("""const [src, done] = arguments;
        const loads = Array.from({length: 6}, (_, i) => new Promise(r => {
          const img = new Image(); img.onload = () => r('loaded'); img.onerror = () => r('refused');
          img.src = src + '?' + i; }));
        const ping = window.__KVN__.invoke('get_settings', {}).then(() => 'answered');
        Promise.all([ping, ...loads]).then(done);""", conv(os.path.join(art, "AT_LIMIT.png")))
    assert got == ["answered"] + ["loaded"] * 6, got
    assert app_pid() is not None


def main():
    home = os.path.join(WORK, "home-shell")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    os.makedirs(os.path.join(WORK, "logs"), exist_ok=True)
    seed_settings(home, {"frame": dict(FRAME)})
    with app_session(APP, home, WORK) as d:
        app_pid = lambda: (lambda w: w and subprocess.run(["xdotool", "getwindowpid", w[5]], capture_output=True,
                                                          text=True).stdout.strip() or None)(main_window())
        for t in (t_banner, t_hotkey_held):
            t(d, home)
        for t in (t_crafted, t_asset_files):
            t(d, home, app_pid)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
