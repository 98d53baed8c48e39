"""The whole app as a player meets it: the packaged kvn-overlay follows a real
game log while the log is written, shows each phase with the stand-in service's
statistics, links an account through a second launch with a connect link, and
reports the finished match once, also after a restart on the same log.

The app is driven through its own web view with WebKitWebDriver; run inside
tools/e2e/session.sh (Xvfb, openbox, xcompmgr, D-Bus session)."""

import json
import os
import shutil
import stat
import subprocess
import unittest
import urllib.parse

import kvn_e2e as e2e

TOKEN = "e2e-token"
# Where the corpus game's phases begin (lines of the log, 1-based): the hero
# offer is complete at line 1062 and the pick comes at 1063; by line 14445 the
# player has seen the tavern seven times; the game ends at 20411.
PICK_ENDS = 1062
LOBBY_ENDS = 14445
LOBBY_EVENTS = 19  # events of the golden stream delivered by line LOBBY_ENDS


def golden_events():
    path = os.path.join(e2e.CORPUS, "logs", e2e.GAME_LOG.replace(".log", ".events.jsonl"))
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def shop_seen(events):
    seen = []
    for ev in events:
        if ev["type"] == "shop_changed":
            seen += [c for c in ev["card_ids"] if c not in seen]
    return seen


def missing_prerequisites():
    if not e2e.has_app():
        return "kvn-overlay is not part of this build yet"
    if not os.path.exists(os.path.join(e2e.ROOT, "overlay", "ui", "package.json")):
        return "the web interface is not there yet"
    if not os.path.exists(e2e.STANDIN):
        return "the stand-in service is not there yet"
    if not shutil.which("WebKitWebDriver"):
        return "WebKitWebDriver (webkit2gtk-driver) is not installed"
    if not os.environ.get("DISPLAY"):
        return "needs an X display (tools/e2e/session.sh)"
    if not os.path.exists(os.path.join(e2e.CORPUS, "logs", e2e.GAME_LOG)):
        return f"the corpus log {e2e.GAME_LOG} is not in {e2e.CORPUS}"
    return None


def window_geometry():
    ids = e2e.run(["xdotool", "search", "--onlyvisible", "--name", "^Korvane$"]).stdout.split()
    if not ids:
        return None
    geo = dict(line.split("=", 1) for line in e2e.run(
        ["xdotool", "getwindowgeometry", "--shell", ids[0]]).stdout.split())
    return {k: int(geo[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}


def window_shot(name):
    """What the player sees of the overlay: its area of the composited screen."""
    path = os.path.join(e2e.out_dir(), name)
    geo = window_geometry()
    if not geo:
        return None
    crop = f"{geo['WIDTH']}x{geo['HEIGHT']}+{geo['X']}+{geo['Y']}"
    e2e.run(["import", "-window", "root", "-crop", crop, "+repage", path], timeout=60)
    return path


class FullApp(unittest.TestCase):
    """One player's session, step by step; the steps run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        reason = missing_prerequisites()
        if reason:
            raise unittest.SkipTest(reason)
        cls.tmp, cls.home, cls.logs = e2e.player_dirs(cls, "kvn-e2e-app-")
        cls.events = golden_events()
        cls.standin = e2e.Standin()
        cls.addClassCleanup(cls.standin.close)
        cls.app = e2e.packaged_app()
        cls.env = e2e.app_env(cls.home, cls.logs, cls.standin)
        cls.driver = e2e.start_app(cls, cls.app, cls.env, "webdriver.log")

    def page(self, *needles, timeout=30):
        # innerText carries the stylesheet's upper-casing, so compare without case.
        return self.driver.wait_text(needles, timeout, ignore_case=True)

    def hero_stats(self, ids):
        q = urllib.parse.urlencode({"cards": ",".join(ids)})
        return self.standin.get("/api/v1/hero_picks?" + q)["heroes"]

    def test_1_connect_link_links_the_account(self):
        self.page("Idle · not in match")
        r = e2e.run([self.app, f"kvn://connect?token={TOKEN}"], env=self.env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        path = os.path.join(self.home, ".config", e2e.APP_ID, "settings.json")
        # The running instance stores it once the second launch has handed it over.
        def stored():
            with open(path) as f:
                settings = json.load(f)
            return settings if settings.get("overlay_token") else None
        settings = e2e.wait_for(stored, 10, what="the token in settings.json")
        self.assertEqual((settings["overlay_token"], settings["sync_enabled"]), (TOKEN, True))
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

    def test_2_hero_pick_shows_the_offered_heroes_statistics(self):
        e2e.replay(self.logs, "--all", "--to-line", str(PICK_ENDS), append=False)
        offered = next(ev["card_ids"] for ev in self.events if ev["type"] == "heroes_offered")
        heroes = self.hero_stats(offered)
        self.assertEqual([h["card_id"] for h in heroes], offered)
        shown = [h["name"] for h in heroes] + [f"{h['stats']['avg_placement']:.2f}" for h in heroes]
        text = self.page("Best", *shown)
        best = min(heroes, key=lambda h: h["stats"]["avg_placement"])
        self.assertRegex(text, f"(?i){best['name']}\\s*best")
        window_shot("pick.png")

    def test_3_lobby_shows_tribes_and_viable_comps(self):
        e2e.replay(self.logs, "--speed", "50", "--max-gap", "1",
                   "--from-line", str(PICK_ENDS + 1), "--to-line", str(LOBBY_ENDS))
        seen = shop_seen(self.events[:LOBBY_EVENTS])
        picked = next(ev["card_id"] for ev in self.events if ev["type"] == "hero_picked")

        # The app asks the service for this lobby: every card seen, and the hero.
        def asked():
            for req in reversed(self.standin.get("/__standin/requests?path=/api/v1/lobby")):
                q = urllib.parse.parse_qs(req["query"].lstrip("?"))
                if q.get("cards", [""])[0].split(",") == seen:
                    return q
        query = e2e.wait_for(asked, 30, step=0.3, what=f"a lobby request for {seen}")
        self.assertEqual(query.get("hero_card"), [picked])

        lobby = self.standin.get("/api/v1/lobby?" + urllib.parse.urlencode(
            {"cards": ",".join(seen), "hero_card": picked}))
        tribes = [t.replace("mechanical", "mech").capitalize() for t in lobby["tribes"]]
        comps = [c["name"] for c in lobby["comps"]["viable"]]
        self.assertTrue(comps, "the stand-in should find comps for this game's lobby")
        text = self.page("Lobby", "Tribes in lobby", "Viable comps", "T1", *tribes, *comps)
        self.assertNotIn("detecting…", text.lower())
        window_shot("lobby.png")

    def test_3b_the_window_is_back_on_its_own_frame_after_the_pick(self):
        # The pick's wide banner is the app's; afterwards the overlay is as wide
        # as the player left it (the saved frame, 340 at first start).
        path = os.path.join(self.home, ".config", e2e.APP_ID, "settings.json")
        with open(path) as f:
            saved = json.load(f)["frame"]
        e2e.wait_for(lambda: (lambda g: g if g and abs(g["WIDTH"] - saved["w"]) <= 2 else None)(
            window_geometry()), 5, step=0.2, what=f"the window back at width {saved['w']}")

    def lobby_view(self):
        """What the lobby panel shows: state, tier, tribes, counters and comps."""
        return self.driver.js(
            "const p = document.querySelector('[data-testid=lobby-panel]');"
            "return p ? p.innerText : null;")

    def test_3c_reload_mid_lobby_shows_the_same_lobby(self):
        self.page("Viable comps")
        before = e2e.wait_for(lambda: (lambda t: t if t and "detecting" not in t.lower() else None)(
            self.lobby_view()), 10, what="the lobby panel")
        self.driver.js("document.querySelector('[aria-label=Reload]').click();")
        # The core hands the running game to the reloaded document again.
        after = e2e.wait_for(lambda: (lambda t: t if t == before else None)(self.lobby_view()), 30,
                             what=f"the same lobby after the reload:\n{before}")
        self.assertEqual(after, before)
        shot = window_shot("lobby-after-reload.png")
        if shot:
            ui_out = os.path.join(os.path.dirname(e2e.OUT), "ui")
            os.makedirs(ui_out, exist_ok=True)
            shutil.copy(shot, os.path.join(ui_out, "webkit-lobby-after-reload.png"))

    def test_4_match_end_shows_the_placement_and_hero(self):
        e2e.replay(self.logs, "--speed", "50", "--max-gap", "1", "--from-line", str(LOBBY_ENDS + 1))
        place = next(ev["place"] for ev in self.events if ev["type"] == "game_over")
        picked = next(ev["card_id"] for ev in self.events if ev["type"] == "hero_picked")
        hero = self.hero_stats([picked])[0]["name"]
        self.page("Match end", "Placement", f"#{place}", hero)
        window_shot("end.png")

    def test_4b_reload_at_the_end_shows_the_end_and_reports_nothing_again(self):
        e2e.wait_for(lambda: self.standin.writes("/api/v1/matches"), 10, what="the match report")
        place = next(ev["place"] for ev in self.events if ev["type"] == "game_over")
        self.driver.js("document.querySelector('[aria-label=Reload]').click();")
        self.page("Match end", f"#{place}")
        # The reloaded document has the replayed end; a second report would follow at once.
        e2e.holds_for(lambda: len(self.standin.writes("/api/v1/matches")) == 1, 1.5,
                      what="one match report after the reload")

    def test_5_sync_pushed_the_lobby_and_reported_the_match_once(self):
        picked = next(ev["card_id"] for ev in self.events if ev["type"] == "hero_picked")
        place = next(ev["place"] for ev in self.events if ev["type"] == "game_over")
        seen = shop_seen(self.events)
        pushes = self.standin.writes("/api/v1/lobby/state")
        self.assertTrue(pushes, "no lobby push reached the service")
        for w in pushes:
            self.assertEqual(w["authorization"], f"Bearer {TOKEN}")
        self.assertTrue(any(w["body"].get("hero_card") == picked for w in pushes))
        e2e.wait_for(lambda: self.standin.writes("/api/v1/matches"), 10, what="the match report")
        # A second report would come at once.
        reports = e2e.holds_for(lambda: (lambda r: r if len(r) == 1 else None)(
            self.standin.writes("/api/v1/matches")), 1.5, what="one match report")
        self.assertEqual(len(reports), 1, reports)
        body = reports[0]["body"]
        self.assertEqual((body["placement"], body["hero_card"], body["game_mode"]),
                         (place, picked, "solo"))
        self.assertEqual(body["cards"], seen)
        self.assertEqual(reports[0]["authorization"], f"Bearer {TOKEN}")

    def core_phase(self):
        script = ("const done = arguments[arguments.length - 1];"
                  "window.__KVN__.invoke('get_game_snapshot', {})"
                  ".then(s => done(s.phase), e => done('error: ' + e.message));")
        return self.driver.js_async(script)

    def test_6_restart_on_a_finished_log_stays_idle(self):
        self.driver.stop()
        self.driver.start()
        # The log's last game is over: the restarted app reads it (its history has
        # the game) but shows the idle state until a new game starts.
        e2e.holds_for(lambda: self.core_phase() == "" and "match end" not in self.driver.text().lower(),
                      8, step=0.5, what="the idle state after the restart")

    def test_7_restart_reports_nothing_again(self):
        # The restarted app has read the log to its end (its core answers) ...
        e2e.wait_for(lambda: self.core_phase() == "", 30, what="the restarted core's answer")
        # ... and reports the finished game no second time.
        e2e.holds_for(lambda: len(self.standin.writes("/api/v1/matches")) == 1, 3,
                      what="one match report after the restart")


if __name__ == "__main__":
    unittest.main()
