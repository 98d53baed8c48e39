"""kvn-service commands over the real logs of the shared corpus: the catalogue
built from them, and the import of their finished games."""
import gzip
import json
import lzma
import os
import re
import sqlite3
import subprocess
import tempfile
import unittest
import urllib.parse
import urllib.request

from process_test import EXE, start

CORPUS = os.environ.get("KVN_CORPUS_DIR", os.path.join(os.path.dirname(__file__), "../../../shared/corpus"))
LOGS = os.path.join(CORPUS, "logs")


SHIPPED = os.path.join(os.path.dirname(__file__), "../data/catalogue.json")

# The clients' languages of the corpus's logs (their names show it).
NOT_ENGLISH = {
    "esES": ["bg-2023-10-02_f13b65174d.log"],
    "frFR": ["bg-2024-12-15_df1d58ea6d.log", "bg-2025-04-29_d146d0cfad.log"],
    "zhCN": ["bg-2024-oridata-crlf.log", "bg-2025-12-04_24cee1e085.log", "constructed-2025-warrior.log"],
}
LANGUAGES = dict(NOT_ENGLISH)
if os.path.isdir(LOGS):
    LANGUAGES["enUS"] = sorted(f for f in os.listdir(LOGS) if f.endswith(".log")
                               and all(f not in logs for logs in NOT_ENGLISH.values()))

MENTION = re.compile(r"\[entityName=(.*?) id=\d+ .*?cardId=(\w+)")


def names_given(logs, cards):
    """Per card of `cards`, the name most of the logs give it (each log voting for its most frequent
    name of the card); cards the logs disagree on are left out."""
    votes = {}
    for log in logs:
        counts = {}
        with open(os.path.join(LOGS, log), encoding="utf-8", errors="replace") as f:
            for line in f:
                for name, card in MENTION.findall(line):
                    if card in cards and name and not name.startswith("UNKNOWN ENTITY"):
                        counts.setdefault(card, {}).setdefault(name, 0)
                        counts[card][name] += 1
        for card, by_name in counts.items():
            top = max(by_name.values())
            best = min(n for n, c in by_name.items() if c == top)
            votes.setdefault(card, {}).setdefault(best, 0)
            votes[card][best] += 1
    out = {}
    for card, by_name in votes.items():
        top = max(by_name.values())
        if [c for c in by_name.values() if c == top] == [top]:
            out[card] = next(n for n, c in by_name.items() if c == top)
    return out


def get(url):
    with urllib.request.urlopen(url, timeout=30) as r:
        return json.load(r)


@unittest.skipUnless(os.path.isdir(LOGS), "shared corpus not found")
class LogsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.db = f"sqlite:{self.dir.name}/s.sqlite3"

    def tearDown(self):
        self.dir.cleanup()

    def test_catalogue_from_real_logs_gives_card_facts_the_service_uses(self):
        r = subprocess.run([EXE, "catalogue", "build", LOGS], capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        cat = json.loads(r.stdout)
        self.assertEqual(cat["version"], 1)
        cards = {c["card_id"]: c for c in cat["cards"]}
        # Facts as the logs state them: tier, type, race; dbf ids where the log reveals one.
        geomancer = dict(cards["BG20_100"])
        names = geomancer.pop("names")
        self.assertEqual(geomancer, {"card_id": "BG20_100", "dbf_id": 70143, "name": "Razorfen Geomancer",
                                     "type": "minion", "tier": 1, "tribes": ["quilboar"], "pool": True})
        self.assertEqual(names["enUS"], "Razorfen Geomancer")
        self.assertEqual(cards["BGS_004"]["tribes"], [])
        self.assertEqual(cards["BG27_Anomaly_822"]["type"], "anomaly")
        self.assertEqual(cards["BG27_Anomaly_822"]["dbf_id"], 103113)
        self.assertEqual(cards["TB_BaconShop_HERO_KelThuzad"]["type"], "hero")
        self.assertEqual({c["type"] for c in cards.values()} - {"minion", "hero", "anomaly", "trinket", "spell"}, set())
        beasts = [c for c in cards.values() if c["type"] == "minion" and "beast" in c["tribes"]]
        self.assertTrue(beasts)
        for c in cards.values():
            self.assertRegex(c["card_id"], r"^[A-Za-z0-9_]{1,64}$")
            if c.get("pool"):
                self.assertIn(c["tier"], range(1, 8), c)
        path = os.path.join(self.dir.name, "catalogue.json")
        with open(path, "w") as f:
            f.write(r.stdout)
        comps = os.path.join(os.path.dirname(__file__), "../data/comps.json")
        p, url = start(["--db", self.db, "--listen", "127.0.0.1:0", "--catalogue", path, "--comps", comps], self.dir.name)
        try:
            q = urllib.parse.urlencode({"cards": "BG20_100,BG21_029", "anomaly_dbf": "103113"})
            lobby = get(f"{url}/api/v1/lobby?{q}")
            self.assertEqual(lobby["tribes"], ["quilboar", "demon"])
            self.assertIn("BG20_100", [c["card_id"] for c in lobby["pool"]["1"]])
            self.assertEqual([c["slug"] for c in lobby["comps"]["viable"]], ["demon-wrath-weaver", "quilboar-blood-gems"])
            self.assertEqual(lobby["anomaly"]["name"], cards["BG27_Anomaly_822"]["name"])
            guide = get(f"{url}/api/v1/comps/quilboar-blood-gems")
            self.assertEqual(guide["core_cards"][2], {"card_id": "BG20_100", "dbf_id": 70143,
                                                      "name": "Razorfen Geomancer", "tech_level": 1})
        finally:
            p.terminate()
            p.wait(60)
            p.stdout.close()
            p.stderr.close()

    def test_catalogue_names_each_card_in_each_logs_language(self):
        r = subprocess.run([EXE, "catalogue", "build", LOGS], capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        built = {c["card_id"]: c for c in json.loads(r.stdout)["cards"]}
        with open(SHIPPED, encoding="utf-8") as f:
            shipped = {c["card_id"]: c for c in json.load(f)["cards"]}
        for locale, logs in LANGUAGES.items():
            expected = names_given(logs, set(built))
            self.assertTrue(expected, locale)
            for card, name in expected.items():
                self.assertEqual(built[card]["names"].get(locale), name, f"{locale} {card}")
            if locale == "enUS":
                # The English names are the default ones, in the shipped file too.
                for card, name in expected.items():
                    self.assertEqual(built[card]["name"], name, card)
                    self.assertEqual(shipped.get(card, {}).get("names", {}).get("enUS"), name, card)
        # A folder named with its language takes it, whatever its names say.
        with tempfile.TemporaryDirectory() as d:
            os.symlink(os.path.join(LOGS, LANGUAGES["frFR"][0]), os.path.join(d, "Power.log"))
            r = subprocess.run([EXE, "catalogue", "build", "--locale", "deDE", d], capture_output=True, text=True,
                               timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual({l for c in json.loads(r.stdout)["cards"] for l in c.get("names", {})}, {"deDE"})
            bad = subprocess.run([EXE, "catalogue", "build", "--locale", "french", d], capture_output=True, text=True)
            self.assertEqual(bad.returncode, 2)

    def test_import_records_each_finished_game_once_like_a_report(self):
        first = subprocess.run([EXE, "import", "--db", self.db, LOGS], capture_output=True, text=True, timeout=300)
        self.assertEqual(first.returncode, 0, first.stderr)
        m = re.fullmatch(r"(\d+) games added, 0 already recorded\n", first.stdout)
        self.assertTrue(m, first.stdout)
        added = int(m.group(1))
        self.assertEqual(added, 3)  # the corpus's games that reach their end
        again = subprocess.run([EXE, "import", "--db", self.db, LOGS], capture_output=True, text=True, timeout=300)
        self.assertEqual(again.stdout, f"0 games added, {added} already recorded\n")

        con = sqlite3.connect(f"{self.dir.name}/s.sqlite3")
        row = con.execute("SELECT placement, hero_card, anomaly_dbf, cards FROM matches"
                          " WHERE placement IS NOT NULL AND hero_card = 'BG20_HERO_102'").fetchone()
        con.close()
        self.assertIsNotNone(row)
        placement, hero, anomaly, cards = row
        token = subprocess.run([EXE, "token", "create", "--db", self.db], capture_output=True, text=True,
                               check=True).stdout.strip()
        p, url = start(["--db", self.db, "--listen", "127.0.0.1:0"], self.dir.name)
        try:
            before = get(f"{url}/api/v1/hero_picks?cards={hero}")["heroes"][0]["stats"]
            self.assertEqual(before["games"], 1)
            self.assertEqual(before["avg_placement"], placement)
            # The overlay's report of the same game (its cards in another order) is not counted again.
            body = json.dumps({"placement": placement, "game_mode": "solo", "hero_card": hero, "comp_slug": None,
                               "anomaly_dbf": anomaly, "cards": list(reversed(json.loads(cards)))}).encode()
            req = urllib.request.Request(url + "/api/v1/matches", data=body, method="POST", headers={
                "Authorization": "Bearer " + token, "Content-Type": "application/json"})
            with urllib.request.urlopen(req, timeout=30) as r:
                self.assertEqual(r.status, 200)
                self.assertEqual(json.load(r), {"recorded": False})
            # A report whose cards differ from the import's (an older overlay counted its own hero as
            # a tavern card) is still the same game when it carries the game's key: the log's seed.
            body = json.dumps({"placement": placement, "game_mode": "solo", "hero_card": hero, "comp_slug": None,
                               "anomaly_dbf": anomaly, "cards": json.loads(cards) + [hero],
                               "game_key": "496858439"}).encode()
            req = urllib.request.Request(url + "/api/v1/matches", data=body, method="POST", headers={
                "Authorization": "Bearer " + token, "Content-Type": "application/json"})
            with urllib.request.urlopen(req, timeout=30) as r:
                self.assertEqual(r.status, 200)
                self.assertEqual(json.load(r), {"recorded": False})
            self.assertEqual(get(f"{url}/api/v1/hero_picks?cards={hero}")["heroes"][0]["stats"], before)
        finally:
            p.terminate()
            p.wait(60)
            p.stdout.close()
            p.stderr.close()


REPO_LOGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../corpus/logs")


class ImportInputsTest(unittest.TestCase):
    """What `import` makes of compressed logs and of paths that are not log files."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.db = f"sqlite:{self.dir.name}/s.sqlite3"

    def tearDown(self):
        self.dir.cleanup()

    def run_import(self, *paths):
        # A path that blocks or never ends would hang here: the timeout makes it a failure.
        return subprocess.run([EXE, "import", "--db", self.db, *paths], capture_output=True, text=True,
                              timeout=60)

    def test_a_gzip_compressed_log_gives_the_same_games_as_the_plain_one(self):
        with lzma.open(os.path.join(REPO_LOGS, "bg-2021-12-01_37ba6378b1.log.xz")) as f:
            text = f.read()
        plain = os.path.join(self.dir.name, "plain", "Power.log")
        packed = os.path.join(self.dir.name, "packed", "Power.log.gz")
        for path in (plain, packed):
            os.makedirs(os.path.dirname(path))
        with open(plain, "wb") as f:
            f.write(text)
        with gzip.open(packed, "wb") as f:
            f.write(text)
        first = self.run_import(os.path.dirname(packed))
        self.assertEqual((first.returncode, first.stderr), (0, ""))
        self.assertEqual(first.stdout, "1 games added, 0 already recorded\n")
        again = self.run_import(plain)
        self.assertEqual(again.stdout, "0 games added, 1 already recorded\n", again.stderr)

    def test_paths_that_are_not_regular_files_are_named_and_never_read(self):
        fifo = os.path.join(self.dir.name, "pipe.log")
        os.mkfifo(fifo)
        zero = os.path.join(self.dir.name, "zero.log")
        os.symlink("/dev/zero", zero)
        fifo_link = os.path.join(self.dir.name, "pipe-link.log")
        os.symlink(fifo, fifo_link)
        folder = os.path.join(self.dir.name, "folder")
        os.mkdir(folder)
        os.symlink("/dev/zero", os.path.join(folder, "Power.log"))
        os.mkfifo(os.path.join(folder, "other.log"))
        cases = [
            (fifo, "not a regular file"),
            (zero, "not a regular file"),
            (fifo_link, "not a regular file"),
            (os.path.join(self.dir.name, "nope.log"), "no such file or folder"),
        ]
        for path, why in cases:
            with self.subTest(path=os.path.basename(path)):
                r = self.run_import(path)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, f"kvn-service: {path}: {why}\n")
                self.assertEqual(r.stdout, "0 games added, 0 already recorded\n")
        # A folder scan passes them over without a word.
        r = self.run_import(folder)
        self.assertEqual((r.returncode, r.stderr, r.stdout), (0, "", "0 games added, 0 already recorded\n"))


if __name__ == "__main__":
    unittest.main()
