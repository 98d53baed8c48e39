"""kvn-service as a process: the start line, the operator commands, and a stop
on SIGTERM that lets requests in flight finish."""
import http.server
import json
import os
import re
import signal
import subprocess
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

EXE = os.path.abspath(os.environ.get("KVN_SERVICE_EXE", "build/service/kvn-service"))
PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 64


def start(args, cwd):
    p = subprocess.Popen([EXE, *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    m = re.fullmatch(r"KVN_SERVICE_URL=(http://127\.0\.0\.1:\d+)\n", line)
    if not m:
        p.kill()
        raise AssertionError(f"unexpected start line {line!r}: {p.stderr.read()}")
    return p, m.group(1)


def end(p):
    """Kills a service the test has not stopped itself, and closes its pipes."""
    if p.poll() is None:
        p.kill()
    p.wait()
    p.stdout.close()
    p.stderr.close()


class SlowArt(http.server.BaseHTTPRequestHandler):
    arrived = threading.Event()
    release = threading.Event()

    def do_GET(self):
        SlowArt.arrived.set()
        SlowArt.release.wait(30)
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(PNG)))
        self.end_headers()
        self.wfile.write(PNG)

    def log_message(self, *args):
        pass


class ProcessTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.db = f"sqlite:{self.dir.name}/s.sqlite3"

    def tearDown(self):
        self.dir.cleanup()

    def test_token_create_prints_one_token_that_the_service_accepts(self):
        out = subprocess.run([EXE, "token", "create", "--db", self.db, "--name", "me"], capture_output=True, text=True,
                             check=True).stdout
        self.assertRegex(out, r"^[A-Za-z0-9_-]{43}\n$")
        token = out.strip()
        p, url = start(["--db", self.db, "--listen", "127.0.0.1:0"], self.dir.name)
        try:
            body = json.dumps({"placement": 2, "game_mode": "solo", "hero_card": "TB_BaconShop_HERO_KelThuzad",
                               "comp_slug": None, "anomaly_dbf": None, "cards": ["BGS_004"]}).encode()
            req = urllib.request.Request(url + "/api/v1/matches", data=body, method="POST", headers={
                "Authorization": "Bearer " + token, "Content-Type": "application/json"})
            with urllib.request.urlopen(req, timeout=30) as r:
                self.assertEqual(r.status, 201)
            # The database keeps only a digest of the token.
            p.send_signal(signal.SIGTERM)
            self.assertEqual(p.wait(60), 0)
            with open(f"{self.dir.name}/s.sqlite3", "rb") as f:
                self.assertNotIn(token.encode(), f.read())
        finally:
            end(p)

    def test_token_revoke_reads_tokens_from_stdin_and_the_service_refuses_them(self):
        make = lambda: subprocess.run([EXE, "token", "create", "--db", self.db], capture_output=True, text=True,
                                      check=True).stdout.strip()
        kept, revoked = make(), make()
        r = subprocess.run([EXE, "token", "revoke", "--db", self.db], input=revoked + "\n", capture_output=True,
                           text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout), (0, "revoked 1 token(s)\n"), r.stderr)
        r = subprocess.run([EXE, "token", "revoke", "--db", self.db], input=revoked + "\nnot a token\n",
                           capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout), (1, "revoked 0 token(s)\n"))
        self.assertIn("2 line(s) named no token", r.stderr)
        p, url = start(["--db", self.db, "--listen", "127.0.0.1:0"], self.dir.name)
        try:
            for token, status in ((kept, 204), (revoked, 401)):
                req = urllib.request.Request(url + "/api/v1/lobby/state", method="POST", headers={
                    "Authorization": "Bearer " + token, "Content-Type": "application/json"},
                    data=b'{"cards":[],"hero_card":"","anomaly_dbf":null}')
                try:
                    with urllib.request.urlopen(req, timeout=30) as res:
                        got = res.status
                except urllib.error.HTTPError as e:
                    got = e.code
                self.assertEqual(got, status)
        finally:
            end(p)

    def test_sigterm_lets_the_request_in_flight_finish(self):
        upstream = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SlowArt)
        threading.Thread(target=upstream.serve_forever, daemon=True).start()
        p, url = start(["--db", self.db, "--listen", "127.0.0.1:0", "--art-upstream",
                        f"http://127.0.0.1:{upstream.server_address[1]}/v1/render/latest/enUS/256x"], self.dir.name)
        result = {}

        def fetch():
            try:
                with urllib.request.urlopen(url + "/api/v1/card_art/BGS_004", timeout=60) as r:
                    result["status"], result["body"] = r.status, r.read()
            except Exception as e:  # noqa: BLE001
                result["error"] = e

        t = threading.Thread(target=fetch)
        t.start()
        try:
            self.assertTrue(SlowArt.arrived.wait(30))
            p.send_signal(signal.SIGTERM)
            SlowArt.release.set()
            t.join(60)
            self.assertEqual(result.get("status"), 200, result)
            self.assertEqual(result["body"], PNG)
            self.assertEqual(p.wait(60), 0)
            # Stopped: no new connections.
            with self.assertRaises(urllib.error.URLError):
                urllib.request.urlopen(url + "/api/v1/health", timeout=5).close()
        finally:
            end(p)
            upstream.shutdown()
            upstream.server_close()

    def test_sigterm_right_after_the_start_line_ends_the_service(self):
        # start.sh stops its service as soon as the overlay ends, which may be at once. The signal can
        # come before the accept loop runs; a stop lost there left the service running forever.
        for attempt in range(20):
            p, _ = start(["--db", self.db, "--listen", "127.0.0.1:0"], self.dir.name)
            try:
                p.send_signal(signal.SIGTERM)
                self.assertEqual(p.wait(30), 0, f"attempt {attempt}")
            finally:
                end(p)

    def test_a_port_in_use_is_refused_and_free_again_once_the_service_stops(self):
        # A second service on the port of a running one must not share it (start.sh then takes a free port).
        p, url = start(["--db", self.db, "--listen", "127.0.0.1:0"], self.dir.name)
        listen = url.removeprefix("http://")
        try:
            r = subprocess.run([EXE, "--db", f"sqlite:{self.dir.name}/other.sqlite3", "--listen", listen],
                               capture_output=True, text=True, timeout=60, cwd=self.dir.name)
            self.assertEqual((r.returncode, r.stdout), (1, ""))
            self.assertIn(f"cannot listen on {listen}", r.stderr)
            # A connection leaves the port in TIME_WAIT; a restart on it still binds at once.
            with urllib.request.urlopen(url + "/api/v1/health", timeout=30) as res:
                self.assertEqual(res.status, 200)
            p.terminate()
            self.assertEqual(p.wait(60), 0)
        finally:
            end(p)
        again, url_again = start(["--db", self.db, "--listen", listen], self.dir.name)
        try:
            self.assertEqual(url_again, url)
        finally:
            end(again)

    def test_bad_start_options_fail_with_a_message(self):
        for args, pattern in [
            (["--db", "mysql://x"], "unsupported database URL"),
            (["--db", "sqlite:/nonexistent-dir/x/y.sqlite3"], "cannot open"),
            (["--db", self.db, "--listen", "nonsense"], "ADDR:PORT"),
            (["--db", self.db, "--min-games", "0"], "--min-games"),
            (["--db", self.db, "--catalogue", "/nonexistent.json"], "cannot read"),
            (["--bogus"], "unknown option"),
        ]:
            r = subprocess.run([EXE, *args], capture_output=True, text=True, timeout=60, cwd=self.dir.name)
            self.assertNotEqual(r.returncode, 0, args)
            self.assertIn(pattern, r.stderr, args)
            self.assertEqual(r.stdout, "", args)


if __name__ == "__main__":
    unittest.main()
