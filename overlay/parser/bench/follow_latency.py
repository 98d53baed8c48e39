#!/usr/bin/env python3
"""Append-to-event latency of `kvn-parse --follow`.

Appends one game-over line at a time to a Power.log that kvn-parse follows and
times how long its event takes to appear on kvn-parse's standard output.

usage: follow_latency.py PATH/TO/kvn-parse [COUNT]
"""
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

LINE = b"D 21:54:56.7392846 GameState.DebugPrintPower() - TAG_CHANGE Entity=GameEntity tag=STEP value=FINAL_GAMEOVER \n"


def read_line(proc, limit):
    ready, _, _ = select.select([proc.stdout], [], [], limit)
    if not ready:
        raise SystemExit("no event within %.1f s" % limit)
    return proc.stdout.readline()


def main():
    exe = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    with tempfile.TemporaryDirectory() as logs:
        os.mkdir(os.path.join(logs, "2025_01_01"))
        path = os.path.join(logs, "2025_01_01", "Power.log")
        with open(path, "wb") as f:
            f.write(b"D 21:54:56.7392846 GameState.DebugPrintPower() - CREATE_GAME\n")
            f.write(b"D 21:54:56.7392846 GameState.DebugPrintGame() - GameType=GT_BATTLEGROUNDS\n")
        proc = subprocess.Popen([exe, "--follow", logs], stdout=subprocess.PIPE)
        try:
            read_line(proc, 5)
            samples = []
            with open(path, "ab", buffering=0) as f:
                for i in range(count):
                    # Spread the appends over the poll period so they do not line up with it.
                    time.sleep(0.013 + (i * 0.037) % 0.25)
                    start = time.perf_counter()
                    f.write(LINE)
                    read_line(proc, 5)
                    samples.append((time.perf_counter() - start) * 1000)
        finally:
            proc.terminate()
            proc.wait()
    samples.sort()
    print("appends %d  median %.2f ms  p90 %.2f ms  max %.2f ms" % (
        len(samples), statistics.median(samples), samples[int(len(samples) * 0.9) - 1], samples[-1]))


if __name__ == "__main__":
    main()
