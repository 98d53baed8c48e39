#!/usr/bin/env python3
"""Measurement of kvn-service under slow clients (not a test): the latency of
/api/v1/health on a fresh connection while N clients keep their request heads
unfinished (one header line every few seconds, from other loopback addresses,
so a per-address limit does not simply refuse them), next to the same
requests with no slow client, in the same run.

    python3 service/bench/slow_clients.py [--exe build/service/kvn-service] [--slow 80] [--requests 20]
"""
import argparse
import os
import re
import socket
import statistics
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def health(port, timeout):
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        ok = data.startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    return time.monotonic() - start, ok


def series(port, n, timeout):
    times, failed = [], 0
    for _ in range(n):
        t, ok = health(port, timeout)
        times.append(t)
        failed += not ok
    return times, failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "service", "kvn-service"))
    ap.add_argument("--slow", type=int, default=80)
    ap.add_argument("--requests", type=int, default=20)
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("--args", default="", help="further service options")
    a = ap.parse_args()
    work = tempfile.mkdtemp()
    p = subprocess.Popen([a.exe, "--db", f"sqlite:{work}/s.sqlite3", "--listen", "127.0.0.1:0", *a.args.split()],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = int(re.search(r":(\d+)$", p.stdout.readline().strip()).group(1))
    stop = threading.Event()
    slow = []
    for i in range(a.slow):
        s = socket.socket()
        s.bind((f"127.0.0.{2 + i % 40}", 0))
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        slow.append(s)

    def drip():
        n = 0
        while not stop.wait(3):
            n += 1
            for s in slow:
                try:
                    s.sendall(f"X-Drip-{n}: x\r\n".encode())
                except OSError:
                    pass

    threading.Thread(target=drip, daemon=True).start()
    time.sleep(1)
    loaded, failed = series(port, a.requests, a.timeout)
    alive = 0
    for s in slow:
        s.setblocking(False)
        try:
            alive += s.recv(1) != b""
        except BlockingIOError:
            alive += 1
        except OSError:
            pass
    stop.set()
    for s in slow:
        s.close()
    time.sleep(0.5)
    quiet, _ = series(port, a.requests, a.timeout)
    p.terminate()
    p.wait(30)
    ms = lambda v: f"{v * 1000:.1f} ms"
    print(f"{a.slow} slow clients ({alive} still connected after the series): health median "
          f"{ms(statistics.median(loaded))}, max {ms(max(loaded))}, {failed} of {a.requests} failed")
    print(f"no slow client: health median {ms(statistics.median(quiet))}, max {ms(max(quiet))}; "
          f"ratio of medians {statistics.median(loaded) / statistics.median(quiet):.1f}")


if __name__ == "__main__":
    main()
