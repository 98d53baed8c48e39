"""Tests of the log replayer: run with python3 -m unittest discover tools/replay-log."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import replay_log  # noqa: E402

LAUNCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "replay-log")

# The quirks of real logs in a few lines: byte-order mark, CRLF, a W line,
# a continuation line without a stamp, and a last line without newline.
SAMPLE = (
    b"\xef\xbb\xbfD 23:59:58.5000000 GameState.DebugPrintPower() - CREATE_GAME\r\n"
    b"W 23:59:59.0000000 GameState.DebugPrintPower() -     GameEntity EntityID=1\n"
    b"    tag=ZONE value=PLAY\n"
    b"D 00:00:01.0000000 PowerTaskList.DebugPrintPower() - BLOCK_END\n"
    b"D 00:00:00.5000000 GameState.DebugPrintPower() - TAG_CHANGE Entity=x"
)


class Schedule(unittest.TestCase):
    def test_offsets(self):
        lines = replay_log.split_lines(SAMPLE)
        cases = [
            # speed, max_gap, expected offsets
            (1.0, None, [0.0, 0.5, 0.5, 2.5, 2.5]),  # midnight passes; the late stamp is no pause
            (2.0, None, [0.0, 0.25, 0.25, 1.25, 1.25]),
            (1.0, 1.0, [0.0, 0.5, 0.5, 1.5, 1.5]),  # each pause capped
            (None, None, [0.0] * 5),  # all at once
        ]
        for speed, cap, want in cases:
            with self.subTest(speed=speed, cap=cap):
                got = replay_log.schedule(lines, speed, cap)
                self.assertEqual([round(x, 6) for x in got], want)

    def test_split_keeps_bytes(self):
        lines = replay_log.split_lines(SAMPLE)
        self.assertEqual(len(lines), 5)
        self.assertEqual(b"".join(lines), SAMPLE)
        self.assertTrue(lines[0].endswith(b"\r\n"))


class Replay(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.src = os.path.join(self.tmp.name, "source.log")
        with open(self.src, "wb") as f:
            f.write(SAMPLE)
        self.logs = os.path.join(self.tmp.name, "Logs")

    def tearDown(self):
        self.tmp.cleanup()

    def run_tool(self, *args, env=None):
        return subprocess.run([LAUNCHER, self.src, "--quiet", *args], capture_output=True,
                              env=env, timeout=60)

    def test_all_at_once_writes_a_session_folder_byte_for_byte(self):
        r = self.run_tool("--logs-dir", self.logs, "--all")
        self.assertEqual(r.returncode, 0, r.stderr)
        target = r.stdout.decode().strip()
        folder = os.path.basename(os.path.dirname(target))
        self.assertRegex(folder, r"^Hearthstone_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d$")
        self.assertEqual(os.path.dirname(os.path.dirname(target)), self.logs)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), SAMPLE)

    def test_line_ranges_and_append(self):
        cases = [
            # arguments, expected lines of SAMPLE written
            (["--from-line", "3"], [2, 3, 4]),
            (["--from-line", "2", "--to-line", "3"], [1, 2]),
            (["--from-line", "4", "--catch-up"], [0, 1, 2, 3, 4]),
            (["--to-line", "99"], [0, 1, 2, 3, 4]),
        ]
        lines = replay_log.split_lines(SAMPLE)
        for i, (args, want) in enumerate(cases):
            with self.subTest(args=args):
                r = self.run_tool("--logs-dir", self.logs, "--all", "--subdir", f"s{i}", *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(r.stdout.decode().strip(), "rb") as f:
                    self.assertEqual(f.read(), b"".join(lines[k] for k in want))
        # A second part of the same game goes after the first, only with --append.
        again = ["--logs-dir", self.logs, "--all", "--subdir", "s1", "--from-line", "4"]
        self.assertEqual(self.run_tool(*again).returncode, 2)
        r = self.run_tool(*again, "--append")
        with open(r.stdout.decode().strip(), "rb") as f:
            self.assertEqual(f.read(), b"".join(lines[1:3] + lines[3:]))

    def test_logs_dir_from_environment_and_refusals(self):
        env = dict(os.environ, KVN_LOGS_DIR=self.logs)
        self.assertEqual(self.run_tool("--all", env=env).returncode, 0)
        self.assertEqual(len(os.listdir(self.logs)), 1)
        env.pop("KVN_LOGS_DIR")
        for args in (["--all"], ["--logs-dir", self.logs, "--subdir", "../x"],
                     ["--logs-dir", self.logs, "--speed", "0"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_tool(*args, env=env).returncode, 2)
        r = subprocess.run([LAUNCHER, "/nonexistent/Power.log", "--logs-dir", self.logs],
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"/nonexistent/Power.log", r.stderr)

    def test_lines_appear_over_time_like_the_game_writes_them(self):
        # Two lines 40 s apart in log time, at 20x: a reader sees the first
        # alone for about two seconds, then both.
        with open(self.src, "wb") as f:
            f.write(b"D 10:00:00.0000000 first\nD 10:00:40.0000000 second\n")
        p = subprocess.Popen([LAUNCHER, self.src, "--quiet", "--logs-dir", self.logs,
                              "--speed", "20", "--subdir", "s"], stdout=subprocess.PIPE)
        try:
            target = p.stdout.readline().decode().strip()
            seen = b""
            for _ in range(200):
                with open(target, "rb") as f:
                    seen = f.read()
                if seen:
                    break
                time.sleep(0.01)
            self.assertEqual(seen, b"D 10:00:00.0000000 first\n")
            self.assertEqual(p.wait(timeout=30), 0)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"D 10:00:00.0000000 first\nD 10:00:40.0000000 second\n")
        finally:
            p.kill()
            p.wait()
            p.stdout.close()


if __name__ == "__main__":
    unittest.main()
