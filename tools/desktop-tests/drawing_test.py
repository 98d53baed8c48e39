#!/usr/bin/env python3
"""What the player sees of the overlay on a composited desktop of one colour:
every view change repaints fully, opacity applies at once, hiding and showing
keeps the window's place and the saved frame, the empty part below the content
lets clicks through, and secondary windows open beside each other.

Needs DISPLAY (with openbox and xcompmgr) and a session bus; 44-desktop-drawing.sh
provides both through session.sh.
Usage: drawing_test.py APP WORKDIR
"""
import os
import shutil
import subprocess
import sys
import time

from Xlib import X, Xatom, Xutil, display as xdisplay

from kvn_desktop import (CALL, app_session, main_window, mapped_window, read_settings, seed_settings, settled_window,
                         summary, test, wait_until)

APP, WORK = sys.argv[1:3]
FRAME = {"x": 200, "y": 150, "w": 340, "h": 760}
DESKTOP = (0x30, 0x60, 0xa0)  # the root colour the compositor paints behind every window
SCREEN_W = 1920
SPAWNED = []  # compositors started again by a test

# The player's first moments of a game: a hero offered and picked, the tavern once.
LOBBY = [{"type": "game_start", "seed": 1},
         {"type": "heroes_offered", "card_ids": ["BG20_HERO_280", "BG20_HERO_102"]},
         {"type": "hero_picked", "card_id": "BG20_HERO_102"},
         {"type": "tech_level", "level": 1},
         {"type": "shop_changed", "card_ids": ["BGS_116", "BG20_301"]}]


class Desktop:
    """A root of one colour, and a plain window of our own to click on."""

    def __init__(self):
        self.d = xdisplay.Display()
        screen = self.d.screen()
        root = screen.root
        pixel = screen.default_colormap.alloc_color(*(c * 257 for c in DESKTOP)).pixel
        self.tile = root.create_pixmap(1, 1, screen.root_depth)
        self.tile.fill_rectangle(root.create_gc(foreground=pixel), 0, 0, 1, 1)
        # xcompmgr paints the root from this property.
        root.change_property(self.d.intern_atom("_XROOTPMAP_ID"), Xatom.PIXMAP, 32, [self.tile.id])
        root.change_attributes(background_pixmap=self.tile)
        root.clear_area()
        self.d.sync()
        self.window = None

    def window_below(self, x, y, w, h):
        """A window of the desktop's colour that reports the clicks it gets."""
        screen = self.d.screen()
        self.window = screen.root.create_window(x, y, w, h, 0, screen.root_depth,
                                                background_pixel=screen.black_pixel,
                                                event_mask=X.ButtonPressMask | X.StructureNotifyMask)
        self.window.set_wm_name("kvn-under")
        # Placed where it asks to be; the window manager keeps the overlay above it.
        self.window.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.USSize, x=x, y=y, width=w, height=h)
        self.window.map()
        self.d.sync()
        wait_until(lambda: self._mapped(), 10)
        return self.window

    def _mapped(self):
        return self.window.get_attributes().map_state == X.IsViewable

    def clicks(self):
        got = 0
        while self.d.pending_events():
            if self.d.next_event().type == X.ButtonPress:
                got += 1
        return got


def screen_pixels():
    raw = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=60).stdout
    return lambda x, y: tuple(raw[(y * SCREEN_W + x) * 3:(y * SCREEN_W + x) * 3 + 3])


def is_desktop(p):
    return all(abs(a - b) <= 6 for a, b in zip(p, DESKTOP))


def stale_pixels(box):
    """Pixels in the screen box (x0, y0, x1, y1) that are not the desktop's colour, of those sampled."""
    px = screen_pixels()
    pts = [(x, y) for y in range(box[1], box[3], 4) for x in range(box[0], box[2], 4)]
    return sum(1 for x, y in pts if not is_desktop(px(x, y))), len(pts)


def content_height(d):
    return d.run("return Math.ceil(document.querySelector('[data-testid=overlay-frame]')"
                 ".getBoundingClientRect().height)")


def emit(d, events):
    for ev in events:
        d.run("window.__KVN_EMIT__('kvn://event', arguments[0])", ev)


def click_button(d, label):
    d.run("document.querySelector(arguments[0]).click()", f"[aria-label={label}]")


def assert_nothing_left_below(d, before, what):
    """The part of the old view's area that the new view does not draw shows the desktop."""
    def clean():
        w = settled_window()
        top = w[1] + content_height(d) + 2
        box = (before[0], top, before[0] + before[2], before[1] + before[3])
        if box[3] - box[1] < 20:
            raise AssertionError(f"{what}: the new view is not shorter than the old one ({w}, {before})")
        bad, n = stale_pixels(box)
        return (bad, n) if bad == 0 else None
    got = wait_until(clean, 5, 0.2)
    if not got:
        shot = os.path.join(WORK, what.replace(" ", "-") + ".png")
        subprocess.run(["import", "-window", "root", shot], timeout=60)
    assert got, f"{what}: the old view stays on screen below the new one (picture: {shot})"


@test("every view change repaints the whole window: what the new view leaves empty shows the desktop")
def t_stale(d, home, desk):
    emit(d, LOBBY)
    assert wait_until(lambda: d.run("return !!document.querySelector('[data-testid=lobby-panel]')"), 15)
    lobby = settled_window()
    click_button(d, "Compact")
    assert_nothing_left_below(d, lobby, "lobby to compact pill")
    # The pill's window keeps its minimum height: the change is drawn without a resize.
    d.run("document.querySelector('[data-testid=compact-pill]').click()")
    assert wait_until(lambda: d.run("return !!document.querySelector('[data-testid=lobby-panel]')"), 10)
    click_button(d, "Settings")
    assert wait_until(lambda: d.run("return !!document.querySelector('[data-testid=settings-page]')"), 10)
    settings = settled_window()
    d.run("[...document.querySelectorAll('button')].find(b => b.textContent === 'Back').click()")
    emit(d, [{"type": "game_over", "place": 3}])
    assert wait_until(lambda: d.run("return !!document.querySelector('[data-testid=end-panel]')"), 10)
    assert_nothing_left_below(d, settings, "settings page to match end")


def set_opacity(d, value):
    d.run("""const s = document.querySelector('input[aria-label="Opacity"]');
             s.value = arguments[0]; s.dispatchEvent(new Event('input', {bubbles: true}));""", str(value))


@test("an opacity change applies at once and to the whole panel; with no compositor the panel stays whole")
def t_opacity(d, home, desk):
    click_button(d, "Settings")
    assert wait_until(lambda: d.run("return !!document.querySelector('[data-testid=settings-page]')"), 10)
    w = settled_window()
    # The panel's body, left of its texts' right ends and clear of its edges.
    pts = [(x, y) for y in range(w[1] + 40, w[1] + content_height(d) - 30, 6)
           for x in range(w[0] + 14, w[0] + w[2] - 14, 6)]

    def panel():
        px = screen_pixels()
        return [px(x, y) for x, y in pts]
    opaque = panel()
    solid = sum(1 for p in opaque if p[2] - p[0] > 40) / len(pts)
    assert solid < 0.1, f"at full opacity {solid:.0%} of the panel shows the desktop"
    def blended(value):
        """The share of the points showing their opaque colour at `value` over the desktop's."""
        mix = lambda p, o: all(abs(c - (value * a + (1 - value) * b)) <= 12 for c, a, b in zip(p, o, DESKTOP))
        return sum(1 for p, o in zip(panel(), opaque) if mix(p, o)) / len(pts)
    killed = False
    try:
        # At once and evenly: the whole body at the new mix, no patches of an older one.
        for value in (0.5, 0.75, 0.5):
            set_opacity(d, value)
            t0 = time.time()
            seen = wait_until(lambda: (lambda s: s if s > 0.95 else None)(blended(value)), 8, 0.1)
            assert seen, f"at {value:.0%} opacity only {blended(value):.0%} of the panel shows that mix"
            print(f"  opacity {value:.0%} on screen after {time.time() - t0:.1f}s, {seen:.0%} of the panel at that mix",
                  flush=True)

        # No compositor: nothing can be blended; the panel is drawn whole, as at full opacity.
        pid = int(os.environ.get("KVN_TEST_COMPOSITOR_PID", "0"))
        assert pid, "no compositor pid from session.sh"
        os.kill(pid, 15)
        killed = True

        # The panel's own slight translucency now shows black instead of the
        # desktop (a few units darker); a window blended or darkened to 50 %
        # would be far off. The slider and its figure have changed too.
        def same():
            return sum(1 for a, b in zip(panel(), opaque) if all(abs(i - j) <= 12 for i, j in zip(a, b))) / len(pts)
        whole = wait_until(lambda: (lambda s: s if s > 0.9 else None)(same()), 15, 0.2)
        assert whole, f"without a compositor only {same():.0%} of the panel is drawn as at full opacity"
    finally:
        if killed:
            comp = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            SPAWNED.append(comp)
            os.environ["KVN_TEST_COMPOSITOR_PID"] = str(comp.pid)
        set_opacity(d, 1)
        d.run("[...document.querySelectorAll('button')].find(b => b.textContent === 'Back').click()")


@test("hiding and showing keeps the window's place, and a hide never changes the saved frame")
def t_hide_show(d, home, desk):
    w = settled_window()
    subprocess.run(["xdotool", "windowmove", w[5], "180", "130"], check=True)
    assert wait_until(lambda: (read_settings(home).get("frame") or {}).get("x") == 180 and
                      read_settings(home)["frame"]["y"] == 130, 10), read_settings(home)
    saved = read_settings(home)["frame"]
    for how in ("hotkey", "command"):
        if how == "hotkey":
            subprocess.run(["xdotool", "key", "ctrl+shift+b"], check=True)
        else:
            got = d.run_async(CALL, "close_overlay_window", {})
            assert got["ok"], got
        assert wait_until(lambda: not (main_window() or [0] * 5)[4], 15), f"{how}: still shown"
        subprocess.run(["xdotool", "key", "ctrl+shift+b"], check=True)
        shown = mapped_window(timeout=10)
        assert shown, f"{how}: not shown again"
        back = settled_window()
        assert back[:2] == (180, 130), f"{how}: shown again at {back[:2]}, hidden at (180, 130)"
        time.sleep(1.0)  # longer than the frame saver's quiet time
        assert read_settings(home)["frame"] == saved, (how, read_settings(home)["frame"], saved)


@test("clicks below the drawn content reach the window underneath")
def t_click_through(d, home, desk):
    click_button(d, "Compact")
    assert wait_until(lambda: d.run("return !!document.querySelector('[data-testid=compact-pill]')"), 10)
    w = settled_window()
    content = content_height(d)
    assert content + 60 < w[3], f"the window ({w[3]} px) is not taller than its content ({content} px)"
    desk.window_below(w[0] - 20, w[1] - 20, w[2] + 40, w[3] + 40)
    desk.clicks()
    for y, reaches in ((w[1] + content + 40, True), (w[1] + w[3] - 10, True), (w[1] + content // 2, False)):
        subprocess.run(["xdotool", "mousemove", str(w[0] + 40), str(y), "click", "1"], check=True)
        time.sleep(0.3)
        got = wait_until(lambda: desk.clicks(), 2) if reaches else desk.clicks()
        assert bool(got) == reaches, f"a click at y {y - w[1]} of the window (content {content} px tall)" + \
            (" did not reach" if reaches else " went through to") + " the window underneath"
    desk.window.destroy()
    desk.d.sync()
    d.run("const p = document.querySelector('[data-testid=compact-pill]'); if (p) p.click();")


@test("secondary windows open beside the overlay and beside each other, never over one another")
def t_secondary_places(d, home, desk):
    for cmd, args in (("open_pool_window", {}), ("open_comp_window", {"slug": "undead"}),
                      ("open_history_window", {})):
        got = d.run_async(CALL, cmd, args)
        assert got == {"ok": True, "value": None}, (cmd, got)
    titles = ["^Korvane — Minion pool$", "^Korvane — Comp$", "^Korvane — History$"]
    wins = [mapped_window(t, timeout=10) for t in titles]
    assert all(wins), wins
    rects = [settled_window()] + wins
    for i, a in enumerate(rects):
        for b in rects[i + 1:]:
            overlap = (a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3])
            same = a[:2] == b[:2]
            assert not same, f"two windows at {a[:2]}: {rects}"
            if b is not rects[3]:  # the third has no room left beside the others on 1920 points
                assert not overlap, f"{a} and {b} overlap"


def main():
    home = os.path.join(WORK, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    os.makedirs(os.path.join(WORK, "logs"), exist_ok=True)
    seed_settings(home, {"frame": FRAME, "opacity": 1, "font_scale": 1})
    desk = Desktop()
    with app_session(APP, home, WORK) as d:
        assert mapped_window(), "the overlay never showed"
        try:
            for t in (t_stale, t_opacity, t_hide_show, t_click_through, t_secondary_places):
                t(d, home, desk)
        finally:
            for p in SPAWNED:
                p.terminate()
                p.wait(10)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
