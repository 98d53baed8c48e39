"""The overlay's sizing in the shell's own engine (WebKitGTK): the packaged app,
driven through WebKitWebDriver, with game events handed straight to its document
the way the core delivers them. The window must fit the content on screen at
every zoom, the zoomed content must take exactly the window's width, and the
end of the hero pick must give back the player's own frame.

Run inside tools/e2e/session.sh (Xvfb, openbox, xcompmgr, D-Bus session).
Pictures go to test-output/ui/webkit-*.png."""

import json
import os
import time
import unittest

import kvn_e2e as e2e
from test_full_app import LOBBY_EVENTS, golden_events, missing_prerequisites, window_geometry


def shot(name):
    """What the player sees of the overlay, from the composited screen."""
    geo = window_geometry()
    if geo:
        crop = f"{geo['WIDTH']}x{geo['HEIGHT']}+{geo['X']}+{geo['Y']}"
        e2e.run(["import", "-window", "root", "-crop", crop, "+repage",
                 os.path.join(UI_OUT, f"webkit-{name}.png")], timeout=60)

FRAME = {"x": 60, "y": 60, "w": 340, "h": 600}
UI_OUT = os.path.join(os.path.dirname(e2e.OUT), "ui")

# What the document reports about its own layout: the window's inner size, how
# far the page extends, and what lies at the bottom and right edges. Points are
# hit-tested instead of reading element boxes, which WebKitGTK reports before
# the zoom of the element that carries it.
LAYOUT = """
const panelSel = arguments[0];
const overlay = document.querySelector('[data-testid=overlay]');
const zoom = Number(overlay.style.zoom) || 1;
const w = window.innerWidth, h = window.innerHeight;
const at = (x, y) => document.elementFromPoint(x, y);
const inside = (el, sel) => !!(el && el.closest(sel));
const x = Math.round(20 * zoom);
return {
  zoom, w, h,
  scrollW: document.documentElement.scrollWidth,
  scrollH: document.documentElement.scrollHeight,
  panelAtBottom: inside(at(x, h - Math.ceil(8 * zoom) - 2), panelSel),
  panelBelowBottom: inside(at(x, h - 1), panelSel),
  overlayAtBottom: inside(at(x, h - 1), '[data-testid=overlay]'),
  overlayAtRightEdge: inside(at(w - 1, Math.round(4 * zoom)), '[data-testid=overlay]'),
};
"""


class WebKitSizing(unittest.TestCase):
    """One app for all cases; each case changes the width or the UI scale."""

    @classmethod
    def setUpClass(cls):
        reason = missing_prerequisites()
        if reason:
            raise unittest.SkipTest(reason)
        os.makedirs(UI_OUT, exist_ok=True)
        cls.tmp, cls.home, cls.logs = e2e.player_dirs(cls, "kvn-e2e-sizing-")
        cls.settings_path = os.path.join(cls.home, ".config", e2e.APP_ID, "settings.json")
        os.makedirs(os.path.dirname(cls.settings_path))
        with open(cls.settings_path, "w") as f:
            json.dump({"frame": FRAME, "opacity": 1, "font_scale": 1}, f)
        cls.events = golden_events()
        cls.standin = e2e.Standin()
        cls.addClassCleanup(cls.standin.close)
        cls.env = e2e.app_env(cls.home, cls.logs, cls.standin)
        cls.driver = e2e.start_app(cls, e2e.packaged_app(), cls.env, "webdriver-sizing.log")

    # --- driving the document ---------------------------------------------

    def emit(self, event, payload):
        self.driver.js("window.__KVN_EMIT__(arguments[0], arguments[1]);", event, payload)

    def play(self, events):
        for ev in events:
            self.emit("kvn://event", ev)

    def set_width(self, width):
        # As a resize by the player; asked again while a fit of the old width may still land.
        def resized():
            if self.driver.js("return window.innerWidth") == width:
                return True
            self.driver.js("window.__KVN__.window.setSize({width: arguments[0], height: 500});", width)
            time.sleep(0.3)
            return False
        e2e.wait_for(resized, 20, step=0.2, what=f"an inner width of {width}")

    def set_ui_scale(self, scale):
        # Through the settings page, as the player does.
        self.driver.js("document.querySelector('[aria-label=Settings]').click();")
        e2e.wait_for(lambda: self.driver.js("return !!document.querySelector('[data-testid=settings-page]')"), 10,
                     what="the settings page")
        self.driver.js("""
            const s = document.querySelector('input[aria-label="UI scale"]');
            s.value = String(arguments[0]);
            s.dispatchEvent(new Event('input', {bubbles: true}));""", scale)
        self.driver.js("[...document.querySelectorAll('button')].find(b => b.textContent === 'Back').click();")
        e2e.wait_for(lambda: self.driver.js("return !!document.querySelector('[data-testid=lobby-panel]')"), 10,
                     what="the lobby again")

    def settled_layout(self, panel):
        """The layout once the window has stopped changing size."""
        last, since = None, time.monotonic()
        end = time.monotonic() + 20
        while time.monotonic() < end:
            now = self.driver.js(LAYOUT, panel)
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since > 0.6:
                return now
            time.sleep(0.1)
        self.fail(f"the window kept changing size: {last}")

    def saved_frame(self):
        with open(self.settings_path) as f:
            return json.load(f)["frame"]

    @staticmethod
    def fits(layout):
        return (layout["scrollH"] <= layout["h"] and layout["scrollW"] <= layout["w"] and layout["panelAtBottom"]
                and not layout["panelBelowBottom"] and layout["overlayAtBottom"] and layout["overlayAtRightEdge"])

    def check_fit(self, panel, name):
        # A window fits its content a moment after the content changes (later on a busy machine):
        # wait for a settled layout that fits, and judge the last one if none comes.
        layout = None

        def fitted():
            nonlocal layout
            layout = self.settled_layout(panel)
            return self.fits(layout)
        try:
            e2e.wait_for(fitted, 20, step=0.2, what="a layout that fits")
        except TimeoutError:
            layout = layout or self.settled_layout(panel)
        shot(name)
        msg = json.dumps(layout)
        # Nothing cut at the bottom or the right, and no empty strip below.
        self.assertLessEqual(layout["scrollH"], layout["h"], msg)
        self.assertLessEqual(layout["scrollW"], layout["w"], msg)
        self.assertTrue(layout["panelAtBottom"], "the panel's bottom is cut off: " + msg)
        self.assertFalse(layout["panelBelowBottom"], msg)
        self.assertTrue(layout["overlayAtBottom"], "the window is taller than its content: " + msg)
        # The zoomed content reaches the right edge and no further.
        self.assertTrue(layout["overlayAtRightEdge"], msg)
        return layout

    # --- cases ---------------------------------------------------------------

    def test_1_lobby_fits_at_every_zoom_and_width(self):
        self.play(self.events[:LOBBY_EVENTS])
        self.driver.wait_text(["Viable comps".upper()], timeout=30)
        for width, scale, zoom in [(340, 1.0, 1.0), (447, 1.0, 1.31), (447, 1.3, 1.71), (340, 1.3, 1.3)]:
            with self.subTest(width=width, scale=scale):
                self.set_width(width)
                self.set_ui_scale(scale)
                layout = self.check_fit("[data-testid=lobby-panel]", f"lobby-{width}-{zoom}")
                self.assertAlmostEqual(layout["zoom"], zoom, delta=0.01)
                self.assertEqual(layout["w"], width)

    def test_2_settings_page_shows_its_token_field_at_the_largest_zoom(self):
        self.set_width(447)
        self.set_ui_scale(1.3)
        self.driver.js("document.querySelector('[aria-label=Settings]').click();")
        try:
            self.check_fit("[data-testid=settings-page]", "settings-447-1.71")
            field = self.driver.js("""
                const z = Number(document.querySelector('[data-testid=overlay]').style.zoom);
                const hit = document.elementFromPoint(Math.round(30 * z), window.innerHeight - Math.round(60 * z));
                return hit ? (hit.closest('[data-testid=settings-page]') ? 'page' : hit.tagName) : null;""")
            self.assertEqual(field, "page")
        finally:
            self.driver.js("[...document.querySelectorAll('button')].find(b => b.textContent === 'Back').click();")
            self.set_ui_scale(1.0)

    def test_3_the_pick_banner_ends_on_the_players_frame(self):
        self.set_width(340)
        # The frame saver stores the player's frame after 500 ms of quiet.
        saved = e2e.wait_for(lambda: (lambda f: f if abs(f["w"] - window_geometry()["WIDTH"]) <= 1 else None)(
            self.saved_frame()), 20, what="the player's frame in the settings")
        start = next(i for i, ev in enumerate(self.events) if ev["type"] == "game_start")
        picked = next(i for i, ev in enumerate(self.events) if ev["type"] == "hero_picked")
        self.play(self.events[start:picked])
        geo = e2e.wait_for(lambda: (lambda g: g if g and g["WIDTH"] > 1000 else None)(window_geometry()), 20,
                           what="the pick banner")
        shot("pick-banner")
        self.assertGreater(geo["WIDTH"], 1000)
        self.play(self.events[picked:LOBBY_EVENTS])
        e2e.wait_for(lambda: (lambda g: g if g and abs(g["WIDTH"] - saved["w"]) <= 1 else None)(window_geometry()),
                     20, what=f"the window back at width {saved['w']}")
        self.driver.wait_text(["Viable comps".upper()], timeout=30)
        self.check_fit("[data-testid=lobby-panel]", "after-banner")
        # Through three of the saver's quiet periods: the window keeps the player's
        # width, and the banner's width is never saved as the frame.
        e2e.holds_for(lambda: window_geometry()["WIDTH"] == saved["w"] and self.saved_frame()["w"] == saved["w"],
                      1.5, what=f"the player's width {saved['w']} on screen and in the settings")

    def test_4_lobby_strip_board_and_odds_fit_at_every_zoom(self):
        fight, result = fight_events(self.events)
        self.play(self.events[:LOBBY_EVENTS])
        self.play(fight)
        self.driver.wait_text(["not modelled:"], timeout=30)
        cases = [(340, 1.0, 1.0), (447, 1.0, 1.31), (447, 1.3, 1.71), (340, 1.3, 1.3)]
        # While the fight runs (odds and damage ranges), then once it is decided.
        for stage, steps in (("odds", cases), ("result", cases[2:])):
            if stage == "result":
                self.play(result)
                self.driver.wait_text(["Lost 7 — 23 % to lose"], timeout=30)
            for width, scale, zoom in steps:
                with self.subTest(stage=stage, width=width, scale=scale):
                    self.set_width(width)
                    self.set_ui_scale(scale)
                    # The widest board open: seven minions with keywords, kept by a click.
                    self.driver.js("""if (!document.querySelector('[data-testid=seen-board]'))
                        document.querySelector('[data-testid=lobby-player][data-next]').click();""")
                    e2e.wait_for(lambda: self.driver.js(
                        "return document.querySelectorAll('[data-testid=seen-minion]').length") == 7, 10,
                        what="the opponent's board")
                    layout = self.check_fit("[data-testid=lobby-panel]", f"fights-{stage}-{width}-{zoom}")
                    self.assertAlmostEqual(layout["zoom"], zoom, delta=0.01)
                    # Every player, minion and odds line lies inside the panel, none cut.
                    self.assertEqual(self.driver.js(INSIDE_PANEL), [],
                                     f"outside the panel at {width} px, scale {scale}")

    def test_5_every_text_fits_in_every_view_at_three_scales(self):
        """No text is cut (ellipsis, clamp, clip) or reaches past the content, in each view of a game."""
        start = next(i for i, ev in enumerate(self.events) if ev["type"] == "game_start")
        picked = next(i for i, ev in enumerate(self.events) if ev["type"] == "hero_picked")
        comp = next(c for c in STANDIN_COMPS if c["slug"] == "quilboar-blood-gems")
        self.set_width(340)
        self.play(self.events[:LOBBY_EVENTS])
        self.driver.wait_text(["Viable comps".upper()], timeout=30)
        for scale in (0.9, 1.0, 1.3):
            with self.subTest(scale=scale):
                self.set_ui_scale(scale)
                # The comp chosen in its guide, its cards in the shop: the buy-now cards show.
                self.emit("kvn://active-comp", comp["slug"])
                self.play([{"type": "shop_changed", "card_ids": comp["cards"]}])
                e2e.wait_for(lambda: self.driver.js("return document.querySelectorAll('[data-testid=buy-card]').length"),
                             20, what="the buy-now cards")
                views = [("lobby", "[data-testid=lobby-panel]", None),
                         ("settings", "[data-testid=settings-page]", "[aria-label=Settings]"),
                         ("compact", "[data-testid=compact-pill]", "[aria-label=Compact]"),
                         ("end", "[data-testid=end-panel]", None)]
                for name, sel, opener in views:
                    if opener:
                        self.driver.js("document.querySelector(arguments[0]).click();", opener)
                    if name == "end":
                        self.play([{"type": "game_over", "place": 3}])
                    e2e.wait_for(lambda: self.driver.js("return !!document.querySelector(arguments[0])", sel), 10,
                                 what=name)
                    self.settled_layout(sel)
                    shot(f"text-{name}-{scale}")
                    self.assertEqual(self.driver.js(CUT_TEXT), [], f"{name} at scale {scale}")
                    if name == "settings":
                        self.driver.js("[...document.querySelectorAll('button')].find(b => b.textContent === 'Back')"
                                       ".click();")
                    if name == "compact":
                        self.driver.js("document.querySelector('[data-testid=compact-pill]').click();")
                # The next game: its hero pick, then its lobby again.
                self.play(self.events[start:picked])
                e2e.wait_for(lambda: self.driver.js("return !!document.querySelector('[data-testid=hero-pick]')"), 20,
                             what="the hero pick")
                self.settled_layout("[data-testid=hero-pick]")
                self.assertEqual(self.driver.js(CUT_TEXT), [], f"hero pick at scale {scale}")
                self.play(self.events[picked:LOBBY_EVENTS])
                self.driver.wait_text(["Viable comps".upper()], timeout=30)
        self.set_ui_scale(1.0)

    def test_6_the_settings_page_fits_again_after_a_resize(self):
        """A resize while the settings page is open refits the window to the page at the new zoom."""
        self.set_width(340)
        self.driver.js("document.querySelector('[aria-label=Settings]').click();")
        try:
            self.check_fit("[data-testid=settings-page]", "settings-340")
            self.set_width(680)
            layout = self.check_fit("[data-testid=settings-page]", "settings-680")
            self.assertAlmostEqual(layout["zoom"], 2.0, delta=0.01)
            self.assertEqual(self.driver.js(CUT_TEXT), [])
            # The sync switch's knob lies inside its track, off and on.
            for _ in range(2):
                e2e.wait_for(lambda: self.driver.js("return document.getAnimations().length === 0"), 5,
                             what="the knob at rest")
                self.assertEqual(self.driver.js(KNOB_OUTSIDE), [], "the switch's knob leaves its track")
                self.driver.js("document.querySelector('[role=switch]').click();")
        finally:
            self.driver.js("[...document.querySelectorAll('button')].find(b => b.textContent === 'Back').click();")
            self.set_width(340)

    def test_7_spacing_grows_with_the_text(self):
        """Paddings, gaps and the theme's sizes grow with the zoom like the text does."""
        self.play(self.events[:LOBBY_EVENTS])
        self.driver.wait_text(["Viable comps".upper()], timeout=30)
        sizes = {}
        for width, scale in [(340, 1.0), (447, 1.3)]:
            self.set_width(width)
            self.set_ui_scale(scale)
            self.settled_layout("[data-testid=lobby-panel]")
            sizes[scale] = self.driver.js(SPACING)
        print(f"\n  spacing at scale 1 and 1.3 (zoom 1.71): {json.dumps(sizes)}")
        base, big = sizes[1.0], sizes[1.3]
        for name in ("column_padding", "row_gap", "icon_button"):
            with self.subTest(length=name):
                self.assertAlmostEqual(big[name] / big["text"], base[name] / base["text"],
                                       delta=0.08 * base[name] / base["text"], msg=json.dumps(sizes))
        # The lengths the zoom leaves alone in this engine: none in the stylesheet.
        self.assertEqual(self.driver.js(REM_LENGTHS), [])
        self.set_ui_scale(1.0)


# Every shown text of the overlay that does not fit: cut in its own box (an
# ellipsis, a clamp or a clip: its content is wider or taller than the box) or
# reaching past the content's sides. Boxes are compared with boxes of the same
# document, all in the same (unzoomed) units.
CUT_TEXT = """
const root = document.querySelector('[data-testid=overlay]');
const edge = root.getBoundingClientRect();
const out = [];
for (const el of root.querySelectorAll('*')) {
  if (el.closest('svg') || el.tagName === 'INPUT' || !el.getClientRects().length) continue;
  if (![...el.childNodes].some(n => n.nodeType === 3 && n.textContent.trim())) continue;
  const s = getComputedStyle(el);
  const text = el.textContent.trim().slice(0, 40);
  if (s.display !== 'inline' && el.scrollWidth > el.clientWidth + 1)
    out.push(`${text}: ${el.scrollWidth} wide in ${el.clientWidth}`);
  else if (s.display !== 'inline' && s.overflowY !== 'visible' && el.scrollHeight > el.clientHeight + 1)
    out.push(`${text}: ${el.scrollHeight} tall in ${el.clientHeight}`);
  const r = el.getBoundingClientRect();
  if (r.left < edge.left - 0.5 || r.right > edge.right + 0.5) out.push(`${text}: outside the content`);
}
return out;
"""

# A text and three spacing lengths of the lobby, as boxes of the same document
# (one unit, whatever the engine reports them in): the text "Viable comps" (its
# own width), the panel's column padding (px-2), the first comp row's gap
# (gap-2) and the settings button (w-5).
SPACING = """
const panel = document.querySelector('[data-testid=lobby-panel]');
const row = panel.querySelector('[data-testid=comp-row]');
const label = [...panel.querySelectorAll('*')].find(el => el.textContent.trim().toUpperCase() === 'VIABLE COMPS'
  && !el.children.length);
const range = document.createRange();
range.selectNodeContents(label);
const [badge, name] = row.children;
let column = row;
while (column.parentElement !== panel) column = column.parentElement;
return {
  text: range.getBoundingClientRect().width,
  column_padding: row.getBoundingClientRect().left - column.getBoundingClientRect().left,
  row_gap: name.getBoundingClientRect().left - badge.getBoundingClientRect().right,
  icon_button: document.querySelector('[aria-label=Settings]').getBoundingClientRect().width,
};
"""

# Declarations in rem: WebKitGTK computes rem lengths without the zoom of the
# element's container, so they would stay small while everything else grows.
REM_LENGTHS = """
const out = [];
const walk = (rules) => {
  for (const r of rules) {
    if (r.style && /(^|[^\\w.-])[0-9.]+rem\\b/.test(r.style.cssText)) out.push(r.cssText.slice(0, 120));
    if (r.cssRules) walk(r.cssRules);
  }
};
for (const sheet of document.styleSheets) walk(sheet.cssRules);
return out;
"""

# How far the switch's knob reaches past its track's inner edges, per side.
KNOB_OUTSIDE = """
const track = document.querySelector('[role=switch]');
const t = track.getBoundingClientRect(), k = track.querySelector('[data-testid=switch-knob]').getBoundingClientRect();
const b = parseFloat(getComputedStyle(track).borderTopWidth);
const out = [];
if (k.left < t.left + b - 0.5) out.push(['left', t.left + b - k.left]);
if (k.right > t.right - b + 0.5) out.push(['right', k.right - t.right + b]);
if (k.top < t.top + b - 0.5) out.push(['top', t.top + b - k.top]);
if (k.bottom > t.bottom - b + 0.5) out.push(['bottom', k.bottom - t.bottom + b]);
return out;
"""

# The stand-in service's comps: slug and card ids (tools/standin-service/fixtures.mjs).
STANDIN_COMPS = [{"slug": "quilboar-blood-gems", "cards": ["BG31_320", "BG20_301", "BG20_100", "BG25_045"]}]

# Elements of the fight rows that reach past the panel's sides or are cut in
# their own box. Boxes are compared with boxes, all in the same (unzoomed) units.
INSIDE_PANEL = """
const panel = document.querySelector('[data-testid=lobby-panel]').getBoundingClientRect();
const out = [];
for (const el of document.querySelectorAll(
    '[data-testid=lobby-player], [data-testid=seen-minion], [data-testid=fight-odds] span, ' +
    '[data-testid=fight-result], [data-testid=not-modelled]')) {
  const r = el.getBoundingClientRect();
  if (r.left < panel.left - 0.5 || r.right > panel.right + 0.5) out.push(el.dataset.testid || el.textContent);
}
for (const el of document.querySelectorAll(
    '[data-odds], [data-testid=fight-predicted], [data-testid=player-health], [data-testid=minion-stats]')) {
  if (el.scrollWidth > el.clientWidth + 1) out.push('cut: ' + el.textContent);
}
return out;
"""


def fight_events(events):
    """A lobby of eight with the picked hero, a fight of two full boards, its odds and its result."""
    picked = next(ev["card_id"] for ev in events if ev["type"] == "hero_picked")
    offered = next(ev["card_ids"] for ev in events if ev["type"] == "heroes_offered")
    heroes = [picked] + [h for h in offered if h != picked] + [f"TB_BaconShop_HERO_{n}" for n in (11, 17, 22, 39)]
    players = [{"player_id": i + 2, "hero": h, "health": 40 - 3 * i, "armor": 10 if i == 1 else 0,
                "tier": 1 + i % 6, "place": i + 1, "dead": i == 7, "triples": i % 3} for i, h in enumerate(heroes)]
    board = [{"card_id": c, "attack": 48, "health": 137, "golden": n % 2 == 0,
              "keywords": ["deathrattle", "divine_shield", "reborn", "taunt", "windfury"]}
             for n, c in enumerate(["BGS_004", "EX1_162", "CS2_065", "BGS_001", "EX1_506", "CFM_315", "BGS_061"])]
    fight = [
        {"type": "lobby", "players": players, "next_opponent": 4},
        {"type": "combat", "round": 16, "opponent_hero": heroes[2], "player_board": board, "opponent_board": board},
        {"type": "combat_odds", "round": 16, "win": 0.641, "tie": 0.129, "loss": 0.23,
         "damage_dealt": {"mean": 11.2, "p10": 4, "p90": 23}, "damage_taken": {"mean": 9.5, "p10": 3, "p90": 19},
         "lethal_dealt": 0.12, "lethal_taken": 0.004, "modeled": False,
         "unmodeled": ["BG25_HERO_100", "BG26_159pe", "BG30_MagicItem_544", "BG28_Anomaly_Long_Name"]},
    ]
    return fight, [{"type": "combat_result", "round": 16, "outcome": "loss", "damage": 7}]


if __name__ == "__main__":
    unittest.main()
