"""kvn-service when its storage fails under it: the database file removed or
replaced while it runs, a damaged or read-only file at start, PostgreSQL
stopped. A write is never acknowledged once its rows cannot be kept, and every
storage error and every 5xx answer is one line on stderr."""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from process_test import EXE

HERE = os.path.dirname(os.path.abspath(__file__))
PG_TEMP = os.path.join(HERE, "pg-temp.sh")
NOBODY = 65534


class Service:
    """kvn-service as a process; its stderr is collected line by line as it comes."""

    def __init__(self, db, cwd, extra=(), user=None, exe=EXE):
        self.p = subprocess.Popen([exe, "--db", db, "--listen", "127.0.0.1:0", "--cache-ms", "0", *extra], cwd=cwd,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, user=user)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        first = self.p.stdout.readline()
        m = re.fullmatch(r"KVN_SERVICE_URL=(http://127\.0\.0\.1:\d+)\n", first)
        if not m:
            self.stop()
            raise AssertionError(f"unexpected start line {first!r}: {self.stderr()}")
        self.url = m.group(1)

    def _read(self):
        for line in self.p.stderr:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def stderr(self):
        with self.changed:
            return "\n".join(self.lines)

    def wait_line(self, pattern, seconds=30):
        """The first stderr line matching `pattern`, waiting for it up to `seconds`."""
        rx = re.compile(pattern)
        with self.changed:
            found = self.changed.wait_for(lambda: next((l for l in self.lines if rx.search(l)), None), seconds)
        if not found:
            raise AssertionError(f"no stderr line matching {pattern!r} in:\n{self.stderr()}")
        return found

    def request(self, path, body=None, token=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        req = urllib.request.Request(self.url + path, data=None if body is None else json.dumps(body).encode(),
                                     method="GET" if body is None else "POST", headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status
        except urllib.error.HTTPError as e:
            e.close()
            return e.code

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(60)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.reader.join(30)
        self.p.stdout.close()
        self.p.stderr.close()


def report(n):
    return {"placement": n % 8 + 1, "game_mode": "solo", "hero_card": "TB_BaconShop_HERO_KelThuzad", "comp_slug": None,
            "anomaly_dbf": None, "cards": ["BGS_004", f"U{n}"]}


LOBBY = {"cards": ["BGS_004"], "hero_card": "", "anomaly_dbf": None}


def token_for(db, user=None):
    return subprocess.run([EXE, "token", "create", "--db", db], capture_output=True, text=True, check=True,
                          user=user).stdout.strip()


def remove(path):
    os.remove(path)


def replace(path):
    # A copy of the file put in its place, as a restore from a backup does.
    shutil.copyfile(path, path + ".restored")
    os.rename(path + ".restored", path)


def move_away(path):
    os.rename(path, path + ".moved")


class StorageFaultTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.path = os.path.join(self.dir, "s.sqlite3")
        self.db = "sqlite:" + self.path

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_database_file_gone_or_replaced_while_serving_refuses_writes(self):
        for name, fault, said in [("removed", remove, "is gone"), ("moved away", move_away, "is gone"),
                                  ("replaced", replace, "was replaced by another file")]:
            with self.subTest(name):
                for f in os.listdir(self.dir):
                    os.remove(os.path.join(self.dir, f))
                token = token_for(self.db)
                svc = Service(self.db, self.dir)
                try:
                    self.assertEqual(svc.request("/api/v1/matches", report(1), token), 201)
                    fault(self.path)
                    # Neither write is acknowledged, and each is said once on stderr.
                    self.assertEqual(svc.request("/api/v1/matches", report(2), token), 503)
                    self.assertEqual(svc.request("/api/v1/lobby/state", LOBBY, token), 503)
                    svc.wait_line(r"^kvn-service: 503 POST /api/v1/matches from 127\.0\.0\.1: database file "
                                  + re.escape(self.path) + " " + said)
                    svc.wait_line(r"^kvn-service: 503 POST /api/v1/lobby/state from 127\.0\.0\.1: .*" + said)
                    # Reads go on from the file already open.
                    self.assertEqual(svc.request("/api/v1/hero_picks?cards=TB_BaconShop_HERO_KelThuzad"), 200)
                    self.assertNotIn(token, svc.stderr())
                finally:
                    svc.stop()

    def test_a_damaged_or_read_only_file_at_start_is_said_and_takes_no_writes(self):
        for name, damage, said, serves in [
            ("corrupt mid-file", self.corrupt_mid_file, r"is damaged \(.*integrity.check", True),
            ("read-only file", lambda: self.read_only(0o777), r"is read-only; writes will fail", True),
            # Without its folder SQLite cannot even read a WAL file: no start.
            ("read-only file and folder", lambda: self.read_only(0o555), r"readonly database", False),
        ]:
            with self.subTest(name):
                os.chmod(self.dir, 0o755)
                for f in os.listdir(self.dir):
                    os.remove(os.path.join(self.dir, f))
                token = token_for(self.db)
                self.fill()
                user = damage()
                exe = self.reachable_exe() if user is not None else EXE
                try:
                    if not serves:
                        r = subprocess.run([exe, "--db", self.db, "--listen", "127.0.0.1:0"], cwd=self.dir, user=user,
                                           capture_output=True, text=True, timeout=60)
                        self.assertEqual((r.returncode, r.stdout), (1, ""))
                        self.assertRegex(r.stderr, "^kvn-service: .*" + said)
                        continue
                    svc = Service(self.db, self.dir, user=user, exe=exe)
                    try:
                        svc.wait_line(r"^kvn-service: database file " + re.escape(self.path) + " " + said)
                        self.assertEqual(svc.request("/api/v1/health"), 200)
                        self.assertEqual(svc.request("/api/v1/matches", report(9999), token), 503)
                        svc.wait_line(r"^kvn-service: 503 POST /api/v1/matches from 127\.0\.0\.1: \S")
                        self.assertNotIn(token, svc.stderr())
                    finally:
                        svc.stop()
                finally:
                    os.chmod(self.dir, 0o755)

    def fill(self):
        """Enough games that the middle of the file holds table pages."""
        c = sqlite3.connect(self.path)
        with c:
            c.executemany("INSERT INTO matches (source, content_key, game_mode, cards, trinkets_offered,"
                          " trinkets_picked, created_at) VALUES ('import', ?, 'solo', ?, '[]', '[]', 0)",
                          [(f"k{i}", json.dumps([f"C{i}_{j}" for j in range(20)])) for i in range(3000)])
        c.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        c.close()

    def corrupt_mid_file(self):
        size = os.path.getsize(self.path)
        with open(self.path, "r+b") as f:
            f.seek(size // 2 // 4096 * 4096)
            f.write(bytes((i * 151 + 7) % 256 for i in range(8192)))
        c = sqlite3.connect(self.path)
        try:
            verdict = c.execute("PRAGMA integrity_check").fetchone()
        except sqlite3.DatabaseError as e:
            verdict = (str(e),)
        finally:
            c.close()
        self.assertNotEqual(verdict, ("ok",), "the fixture shows no damage")
        return None

    def reachable_exe(self):
        """The executable where nobody may run it (a checkout under /root is not)."""
        if not hasattr(self, "exe_dir"):
            self.exe_dir = tempfile.TemporaryDirectory()
            self.addCleanup(self.exe_dir.cleanup)
            os.chmod(self.exe_dir.name, 0o755)
            shutil.copy(EXE, self.exe_dir.name)
        return os.path.join(self.exe_dir.name, os.path.basename(EXE))

    def read_only(self, folder_mode):
        # Root writes whatever the modes say: the service then runs as nobody.
        for f in os.listdir(self.dir):
            os.chmod(os.path.join(self.dir, f), 0o444)
        os.chmod(self.dir, folder_mode)
        return NOBODY if os.geteuid() == 0 else None

    def test_postgresql_stopped_under_the_service_refuses_writes_and_says_so(self):
        os.chmod(self.dir, 0o755)
        pg = os.path.join(self.dir, "pg")
        started = subprocess.run(["bash", PG_TEMP, "start", pg], capture_output=True, text=True, timeout=300)
        self.assertEqual(started.returncode, 0, started.stderr)
        url = started.stdout.strip()
        svc = None
        try:
            token = token_for(url)
            svc = Service(url, self.dir)
            self.assertEqual(svc.request("/api/v1/matches", report(1), token), 201)
            subprocess.run(["bash", PG_TEMP, "stop", pg], check=True, timeout=120)
            self.assertEqual(svc.request("/api/v1/matches", report(2), token), 503)
            svc.wait_line(r"^kvn-service: 503 POST /api/v1/matches from 127\.0\.0\.1: (?i:.*postgresql)")
            self.assertEqual(svc.request("/api/v1/health"), 200)
            self.assertNotIn(token, svc.stderr())
        finally:
            if svc:
                svc.stop()
            subprocess.run(["bash", PG_TEMP, "stop", pg], timeout=120)

    def test_the_access_log_has_a_line_per_request_and_no_token(self):
        token = token_for(self.db)
        log = os.path.join(self.dir, "access.log")
        svc = Service(self.db, self.dir, ["--access-log", log])
        try:
            self.assertEqual(svc.request("/api/v1/matches", report(1), token), 201)
            self.assertEqual(svc.request("/api/v1/nothing-here"), 404)
            self.assertEqual(svc.request("/api/v1/hero_picks?cards=TB_BaconShop_HERO_KelThuzad"), 200)
            lines = []
            deadline = time.monotonic() + 30
            while len(lines) < 3 and time.monotonic() < deadline:
                with open(log) as f:
                    lines = f.read().splitlines()
                time.sleep(0.02)
            self.assertEqual(len(lines), 3, lines)
            # Each worker writes its line once its answer is out: any order.
            for method, path, status in [("POST", "/api/v1/matches", 201), ("GET", "/api/v1/nothing-here", 404),
                                         ("GET", "/api/v1/hero_picks", 200)]:
                shape = re.compile(rf"\d{{4}}-\d\d-\d\dT\d\d:\d\d:\d\dZ 127\.0\.0\.1 {method} {path} {status} \d+")
                self.assertEqual(len([l for l in lines if shape.fullmatch(l)]), 1, (method, path, lines))
            self.assertNotIn(token, "\n".join(lines))
            # Nothing went wrong, so nothing was said.
            self.assertEqual(svc.stderr(), "")
        finally:
            svc.stop()
        bad = subprocess.run([EXE, "--db", self.db, "--listen", "127.0.0.1:0",
                              "--access-log", os.path.join(self.dir, "no", "such.log")],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(bad.returncode, 1)
        self.assertIn("cannot open access log", bad.stderr)


if __name__ == "__main__":
    unittest.main()
