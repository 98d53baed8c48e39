"""The match history in the whole app: a real game replayed into the logs folder
while the app runs is recorded when it ends, shows in the history window, and is
listed by `kvn-overlay --history --json` beside the running app.

Run inside tools/e2e/session.sh (Xvfb, openbox, xcompmgr, D-Bus session)."""

import json
import os
import unittest

import kvn_e2e as e2e
from test_full_app import missing_prerequisites

GAME_KEY = "496858439"  # the corpus game's seed


def visible_window(name):
    ids = e2e.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"]).stdout.split()
    if not ids:
        return None
    geo = dict(line.split("=", 1) for line in e2e.run(
        ["xdotool", "getwindowgeometry", "--shell", ids[0]]).stdout.split())
    return {k: int(geo[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}


class HistoryApp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = missing_prerequisites()
        if reason:
            raise unittest.SkipTest(reason)
        cls.tmp, cls.home, cls.logs = e2e.player_dirs(cls, "kvn-e2e-history-")
        cls.standin = e2e.Standin()
        cls.addClassCleanup(cls.standin.close)
        cls.app = e2e.packaged_app()
        cls.env = e2e.app_env(cls.home, cls.logs, cls.standin)
        cls.driver = e2e.start_app(cls, cls.app, cls.env, "webdriver-history.log")

    def invoke(self, command, args=None):
        script = ("const done = arguments[arguments.length - 1];"
                  "window.__KVN__.invoke(arguments[0], arguments[1])"
                  ".then(r => done({ok: r}), e => done({error: String(e)}));")
        answer = self.driver.js_async(script, command, args or {})
        if "error" in answer:
            raise AssertionError(f"{command}: {answer['error']}")
        return answer["ok"]

    def history_window_text(self):
        """The history window's text, read through its own web view."""
        main = self.driver.call("GET", f"/session/{self.driver.session}/window")
        handles = self.driver.call("GET", f"/session/{self.driver.session}/window/handles")
        for handle in handles:
            if handle == main:
                continue
            self.driver.call("POST", f"/session/{self.driver.session}/window", {"handle": handle})
            try:
                if "history" in (self.driver.js("return window.location.search") or ""):
                    return self.driver.text()
            finally:
                self.driver.call("POST", f"/session/{self.driver.session}/window", {"handle": main})
        return None

    def test_a_replayed_game_appears_in_the_history_window_when_it_ends(self):
        # First start on an empty logs folder: the history is there and empty.
        self.assertEqual(self.invoke("get_history")["games"], [])
        self.invoke("open_history_window")
        e2e.wait_for(lambda: visible_window("Korvane — History"), 20, what="the history window on screen")
        # The window draws its headings before the core's answer comes; wait for the answer.
        def empty_state():
            t = self.history_window_text() or ""
            return t if "No finished games yet" in t else None
        e2e.wait_for(empty_state, 30, step=0.5, what="the history window's empty state")

        # Up to the last line before the game's end: still nothing recorded.
        e2e.replay(self.logs, "--all", "--to-line", "20410", append=False)
        self.driver.wait_text("LOBBY", timeout=60)
        self.assertEqual(self.invoke("get_history")["games"], [])

        e2e.replay(self.logs, "--all", "--from-line", "20411")
        games = e2e.wait_for(lambda: self.invoke("get_history")["games"], 60, step=0.5,
                             what="the recorded game")
        self.assertEqual([(g["key"], g["placement"], g["hero"]) for g in games],
                         [(GAME_KEY, 8, "BG20_HERO_102")])
        self.assertTrue(games[0]["started"].startswith("2021-12-01T13:54"), games[0]["started"])

        # The open window took the new game in by itself, the hero by the service's name.
        name = self.standin.get("/api/v1/hero_picks?cards=BG20_HERO_102")["heroes"][0]["name"]

        def shown():
            t = self.history_window_text() or ""
            return t if name in t and "2021-12-01 13:54" in t else None
        e2e.wait_for(shown, 30, step=0.5, what="the game in the history window")
        geo = visible_window("Korvane — History")
        e2e.run(["import", "-window", "root", "-crop",
                 f"{geo['WIDTH']}x{geo['HEIGHT']}+{geo['X']}+{geo['Y']}", "+repage",
                 os.path.join(e2e.out_dir(), "history.png")], timeout=60)

        # The command line reads the same database while the app runs.
        r = e2e.run([self.app, "--history", "--json"], env=self.env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual([(row["key"], row["placement"]) for row in rows], [(GAME_KEY, 8)])
        db = os.path.join(self.home, ".local", "share", e2e.APP_ID, "history.sqlite3")
        self.assertTrue(os.path.isfile(db))

        # Importing the same log again adds nothing.
        r = e2e.run([self.app, "--import-logs", self.logs], env=self.env, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), "0 games added, 1 already recorded")


if __name__ == "__main__":
    unittest.main()
