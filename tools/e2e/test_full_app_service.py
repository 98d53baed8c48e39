"""The whole app against the real statistics service: the packaged kvn-overlay
follows a replayed real game with kvn-service (also from the package) as its
web service; the account is linked with a token of that service through the
connect link; the finished match arrives once and moves the picked hero's
figures, also after the app restarts on the same log.

Run inside tools/e2e/session.sh (Xvfb, openbox, xcompmgr, D-Bus session)."""

import html
import os
import sqlite3
import subprocess
import unittest
import urllib.parse
import urllib.request

import kvn_e2e as e2e
from test_full_app import PICK_ENDS, golden_events, missing_prerequisites


class Service:
    """kvn-service from the package on a fresh SQLite file."""

    def __init__(self, root, folder):
        self.exe = os.path.join(root, "usr", "bin", "kvn-service")
        share = os.path.join(root, "usr", "share", "korvane", "service")
        self.db_path = os.path.join(folder, "service.sqlite3")
        self.db = "sqlite:" + self.db_path
        self.proc = subprocess.Popen([self.exe, "--db", self.db, "--listen", "127.0.0.1:0",
                                      "--catalogue", os.path.join(share, "catalogue.json"),
                                      "--comps", os.path.join(share, "comps.json")],
                                     stdout=subprocess.PIPE, text=True, start_new_session=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("KVN_SERVICE_URL="):
            self.close()
            raise RuntimeError(f"kvn-service did not start: {line!r}")
        self.url = line.split("=", 1)[1]

    def token(self):
        return subprocess.run([self.exe, "token", "create", "--db", self.db, "--name", "e2e"], capture_output=True,
                              text=True, check=True, timeout=60).stdout.strip()

    def env(self):
        return {"KVN_SERVICE_BASE": self.url}

    def get(self, path):
        return e2e.http_json(self.url + path)

    def reports(self):
        con = sqlite3.connect(self.db_path)
        try:
            return con.execute("SELECT placement, hero_card, game_mode, cards, account_id FROM matches"
                               " WHERE source = 'report'").fetchall()
        finally:
            con.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class FullAppWithService(unittest.TestCase):
    """Steps in the order of their names."""

    @classmethod
    def setUpClass(cls):
        reason = missing_prerequisites()
        if reason:
            raise unittest.SkipTest(reason)
        cls.tmp, cls.home, cls.logs = e2e.player_dirs(cls, "kvn-e2e-service-")
        cls.events = golden_events()
        root = e2e.package()[1]
        if not os.path.exists(os.path.join(root, "usr", "bin", "kvn-service")):
            raise unittest.SkipTest("the package has no kvn-service")
        cls.service = Service(root, cls.tmp)
        cls.addClassCleanup(cls.service.close)
        cls.app = e2e.packaged_app()
        cls.env = e2e.app_env(cls.home, cls.logs, cls.service)
        cls.driver = e2e.start_app(cls, cls.app, cls.env, "webdriver-service.log")
        cls.picked = next(ev["card_id"] for ev in cls.events if ev["type"] == "hero_picked")
        cls.place = next(ev["place"] for ev in cls.events if ev["type"] == "game_over")

    def hero(self):
        q = urllib.parse.urlencode({"cards": self.picked})
        return self.service.get("/api/v1/hero_picks?" + q)["heroes"][0]

    def test_1_link_with_a_token_of_the_service(self):
        token = self.service.token()
        r = e2e.run([self.app, f"kvn://connect?token={token}"], env=self.env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIsNone(self.hero()["stats"])  # no games of this hero yet

    def test_2_the_finished_game_arrives_once_and_moves_the_heros_figures(self):
        # Up to the hero pick at once, the rest of the game as it was played, faster.
        e2e.replay(self.logs, "--all", "--to-line", str(PICK_ENDS), append=False)
        e2e.replay(self.logs, "--speed", "50", "--max-gap", "1", "--from-line", str(PICK_ENDS + 1), timeout=600)
        stats = e2e.wait_for(lambda: self.hero()["stats"], 30, step=0.3, what="the hero's figures")
        self.assertEqual(stats["games"], 1)
        self.assertEqual(stats["avg_placement"], self.place)
        # A second report would come at once.
        reports = e2e.holds_for(lambda: (lambda r: r if len(r) == 1 else None)(self.service.reports()),
                                1.5, what="one report of the game")
        self.assertEqual(len(reports), 1, reports)
        placement, hero, mode, _cards, account = reports[0]
        self.assertEqual((placement, hero, mode), (self.place, self.picked, "solo"))
        self.assertIsNotNone(account)
        # The lobby was mirrored to the account: the live page (local browser) shows the hero.
        with urllib.request.urlopen(self.service.url + "/lobby/live", timeout=30) as r:
            page = html.unescape(r.read().decode())
        self.assertIn(self.hero()["name"], page)

    def test_3_restart_on_the_same_log_counts_nothing_again(self):
        self.driver.stop()
        self.driver.start()
        self.driver.wait_shown()
        # The restarted app reads the same log again: neither a report nor a game more.
        e2e.holds_for(lambda: len(self.service.reports()) == 1, 3, what="one report after the restart")
        self.assertEqual(len(self.service.reports()), 1)
        self.assertEqual(self.hero()["stats"]["games"], 1)


if __name__ == "__main__":
    unittest.main()
