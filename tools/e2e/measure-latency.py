#!/usr/bin/env python3
"""Time from a line appended to the followed Power.log to the matching change in
the overlay's document, median over N appends, against the log watcher alone
(kvn-parse --follow on the same appends) measured in the same run.

    tools/e2e/session.sh python3 tools/e2e/measure-latency.py [--appends 20] [--app PATH]

The appends alternate a game start (the document then shows "Loading stats…")
and a game end ("Match end"). The document side is timed by a MutationObserver
that the test injects through WebKitWebDriver: the first DOM change after which
the page shows the expected text, and the animation frame after it. Both clocks
are the machine's wall clock. Results also go to $KVN_TEST_OUTPUT/e2e/latency.json.
"""

import argparse
import datetime
import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvn_e2e as e2e  # noqa: E402

START = "GameState.DebugPrintPower() - CREATE_GAME"
# A game start is published once the game's type line shows it is Battlegrounds.
START_TYPE = "GameState.DebugPrintGame() - GameType=GT_BATTLEGROUNDS"
END = "GameState.DebugPrintPower() - TAG_CHANGE Entity=GameEntity tag=STEP value=FINAL_GAMEOVER"
# What the overlay shows after each: the pick's loading pill, the match-end panel.
SHOWS = {START: "loading stats…", END: "match end"}

OBSERVER = """
window.__kvnLat = {want: null, seen: null, frame: null};
new MutationObserver(() => {
  const l = window.__kvnLat;
  if (l.want && l.seen === null && document.body.innerText.toLowerCase().includes(l.want)) {
    l.seen = performance.timeOrigin + performance.now();
    requestAnimationFrame(() => { l.frame = performance.timeOrigin + performance.now(); });
  }
}).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
"""


def log_line(text):
    now = datetime.datetime.now()
    return f"D {now:%H:%M:%S}.{now.microsecond * 10:07d} {text}\n".encode()


def entry(text):
    """The bytes one measured step appends: a start comes with its type line."""
    return log_line(text) + (log_line(START_TYPE) if text == START else b"")


def new_log(logs):
    folder = os.path.join(logs, datetime.datetime.now().strftime("Hearthstone_%Y_%m_%d_%H_%M_%S"))
    os.makedirs(folder)
    path = os.path.join(folder, "Power.log")
    open(path, "wb").close()
    return path


def append(path, line):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    try:
        t = time.time() * 1000
        os.write(fd, line)
    finally:
        os.close(fd)
    return t


def measure_watcher(parse, n):
    """kvn-parse --follow: append -> its event line on standard output."""
    with tempfile.TemporaryDirectory() as logs:
        path = new_log(logs)
        p = subprocess.Popen([parse, "--follow", logs], stdout=subprocess.PIPE)
        try:
            time.sleep(1)
            out = []
            for i in range(n):
                t0 = append(path, entry(START if i % 2 == 0 else END))
                ready, _, _ = select.select([p.stdout], [], [], 10)
                if not ready:
                    raise RuntimeError("kvn-parse printed no event within 10 s")
                p.stdout.readline()
                out.append(time.time() * 1000 - t0)
                time.sleep(0.3)
            return out
        finally:
            p.terminate()
            p.wait()
            p.stdout.close()


def measure_app(app, n):
    with tempfile.TemporaryDirectory() as tmp:
        home, logs = os.path.join(tmp, "home"), os.path.join(tmp, "Logs")
        os.makedirs(home)
        os.makedirs(logs)
        path = new_log(logs)
        standin = e2e.Standin()
        driver = None
        try:
            driver = e2e.Driver(app, e2e.app_env(home, logs, standin))
            driver.start()
            driver.wait_text("KORVANE", timeout=30)
            time.sleep(2)
            driver.js(OBSERVER)
            dom, frame = [], []
            for i in range(n):
                line = START if i % 2 == 0 else END
                driver.js("window.__kvnLat.want = arguments[0]; window.__kvnLat.seen = null;"
                          "window.__kvnLat.frame = null;", SHOWS[line])
                t0 = append(path, entry(line))
                got = e2e.wait_for(lambda: (lambda v: v if v and v.get("frame") else None)(
                    driver.js("return window.__kvnLat")), 10, step=0.02,
                    what=f"the document to show {SHOWS[line]!r}")
                dom.append(got["seen"] - t0)
                frame.append(got["frame"] - t0)
                time.sleep(0.3)
            return dom, frame
        finally:
            if driver:
                driver.close()
            standin.close()


def summary(values):
    values = sorted(values)
    return {"median_ms": round(statistics.median(values), 1), "min_ms": round(values[0], 1),
            "max_ms": round(values[-1], 1), "samples": [round(v, 1) for v in values]}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--appends", type=int, default=20)
    ap.add_argument("--app", default=os.environ.get("KVN_E2E_APP") or os.path.join(
        e2e.BUILD, "overlay", "app", "desktop", "kvn-overlay"))
    ap.add_argument("--parse", default=os.path.join(e2e.BUILD, "overlay", "parser", "kvn-parse"))
    args = ap.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("measure-latency: run it inside tools/e2e/session.sh")

    watcher = measure_watcher(args.parse, args.appends)
    dom, frame = measure_app(args.app, args.appends)
    result = {
        "appends": args.appends,
        "watcher_event": summary(watcher),
        "document_change": summary(dom),
        "document_frame": summary(frame),
    }
    base = result["watcher_event"]["median_ms"]
    result["ratio_document_to_watcher"] = round(result["document_change"]["median_ms"] / base, 2) if base else None
    with open(os.path.join(e2e.out_dir(), "latency.json"), "w") as f:
        json.dump(result, f, indent=2)
    for key in ("watcher_event", "document_change", "document_frame"):
        r = result[key]
        print(f"{key:16} median {r['median_ms']:7.1f} ms   min {r['min_ms']:7.1f}   max {r['max_ms']:7.1f}")
    print(f"document / watcher median: {result['ratio_document_to_watcher']}x")


if __name__ == "__main__":
    main()
