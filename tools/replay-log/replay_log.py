#!/usr/bin/env python3
"""Replays a real Power.log into a logs folder the way the game writes it.

The game creates a Hearthstone_<date> folder per session and appends to its
Power.log as things happen. We do the same, pacing the lines by the log's own
timestamps divided by a speed factor, so the overlay sees a real game unfold.
Bytes are copied untouched (byte-order mark, CRLF, a last line without newline).
"""

import argparse
import datetime
import os
import re
import signal
import sys
import time

# "D 13:54:29.9441205 GameState..." -- the level letter differs (D, W, E, I),
# and the first line of most files starts with a UTF-8 byte-order mark.
STAMP = re.compile(rb"^(?:\xef\xbb\xbf)?[A-Z] (\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?")
DAY = 24 * 3600


def split_lines(data):
    """Lines with their terminators; only \n ends a line, the last may have none."""
    parts = data.split(b"\n")
    lines = [p + b"\n" for p in parts[:-1]]
    if parts[-1]:
        lines.append(parts[-1])
    return lines


def stamp_seconds(line):
    m = STAMP.match(line)
    if not m:
        return None
    h, mi, s, frac = m.groups()
    value = int(h) * 3600 + int(mi) * 60 + int(s)
    if frac:
        value += int(frac) / (10 ** len(frac))
    return value


def schedule(lines, speed, max_gap):
    """Wall-clock offset in seconds, from the first written line, for each line.

    speed None writes everything at once. A jump backwards of more than half a
    day is the clock passing midnight; a smaller one (the two interleaved
    streams are not strictly ordered) counts as no pause. max_gap caps each
    pause, so a log that sat idle for hours does not stall a demo.
    """
    offsets, now, prev = [], 0.0, None
    for line in lines:
        t = stamp_seconds(line)
        if speed is not None and t is not None:
            if prev is not None:
                gap = t - prev
                if gap < -DAY / 2:
                    gap += DAY
                if gap > 0:
                    pause = gap / speed
                    if max_gap is not None:
                        pause = min(pause, max_gap)
                    now += pause
            prev = t
        offsets.append(now)
    return offsets


def session_folder_name(when=None):
    when = when or datetime.datetime.now()
    return when.strftime("Hearthstone_%Y_%m_%d_%H_%M_%S")


def write_all(fd, data):
    view = memoryview(data)
    while view:
        n = os.write(fd, view)
        view = view[n:]


def replay(lines, fd, offsets, progress=None):
    """Appends each line at its offset; lines already due go out in one write."""
    start = time.monotonic()
    i, n = 0, len(lines)
    while i < n:
        due = offsets[i]
        wait = due - (time.monotonic() - start)
        if wait > 0:
            time.sleep(wait)
        elapsed = time.monotonic() - start
        j = i
        while j < n and offsets[j] <= elapsed:
            j += 1
        j = max(j, i + 1)
        write_all(fd, b"".join(lines[i:j]))
        i = j
        if progress:
            progress(i, n)


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="replay-log",
        description="Write a real Power.log into a logs folder as the game would, "
        "line by line at the pace of its timestamps.",
    )
    p.add_argument("log", help="the Power.log to replay")
    p.add_argument("--logs-dir", default=os.environ.get("KVN_LOGS_DIR") or None,
                   help="logs folder to write into (default: $KVN_LOGS_DIR)")
    pace = p.add_mutually_exclusive_group()
    pace.add_argument("--speed", type=float, default=1.0,
                      help="pace factor over the log's own timestamps (default 1)")
    pace.add_argument("--all", action="store_true", help="write everything at once")
    p.add_argument("--from-line", type=int, default=1, metavar="N",
                   help="first line to replay (1-based)")
    p.add_argument("--to-line", type=int, default=None, metavar="N",
                   help="last line to replay (inclusive)")
    p.add_argument("--catch-up", action="store_true",
                   help="write the lines before --from-line at once first, "
                   "as if the game had written them before we looked")
    p.add_argument("--subdir", default=None,
                   help="session folder name (default Hearthstone_<now>)")
    p.add_argument("--append", action="store_true",
                   help="append to an existing Power.log in the session folder")
    p.add_argument("--max-gap", type=float, default=10.0, metavar="SECONDS",
                   help="longest pause between two writes (default 10; 0 = no cap)")
    p.add_argument("--quiet", action="store_true", help="no progress on stderr")
    args = p.parse_args(argv)
    if not args.logs_dir:
        p.error("no logs folder: pass --logs-dir or set KVN_LOGS_DIR")
    if args.speed <= 0:
        p.error("--speed must be above 0")
    if args.from_line < 1 or (args.to_line is not None and args.to_line < args.from_line):
        p.error("bad line range")
    if args.subdir is not None and (args.subdir in ("", ".", "..") or "/" in args.subdir):
        p.error("--subdir is a folder name, not a path")
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    signal.signal(signal.SIGINT, lambda *_: sys.exit(130))
    try:
        with open(args.log, "rb") as f:
            lines = split_lines(f.read())
    except OSError as e:
        print(f"replay-log: {args.log}: {e.strerror}", file=sys.stderr)
        return 2

    first = args.from_line - 1
    last = len(lines) if args.to_line is None else min(args.to_line, len(lines))
    before = lines[:first] if args.catch_up else []
    chosen = lines[first:last]

    folder = os.path.join(args.logs_dir, args.subdir or session_folder_name())
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "Power.log")
    flags = os.O_WRONLY | os.O_CREAT | os.O_APPEND | (0 if args.append else os.O_EXCL)
    try:
        fd = os.open(target, flags, 0o644)
    except FileExistsError:
        print(f"replay-log: {target} exists (use --append)", file=sys.stderr)
        return 2
    print(target, flush=True)

    speed = None if args.all else args.speed
    offsets = schedule(chosen, speed, args.max_gap or None)
    progress = None
    if not args.quiet:
        total_wall = offsets[-1] if offsets else 0

        def progress(done, n, last_shown=[-1.0]):
            now = time.monotonic()
            if done == n or now - last_shown[0] >= 1:
                last_shown[0] = now
                print(f"\rreplay-log: {done}/{n} lines (about {total_wall:.0f} s in all)",
                      end="\n" if done == n else "", file=sys.stderr, flush=True)
    try:
        if before:
            write_all(fd, b"".join(before))
        replay(chosen, fd, offsets, progress)
    finally:
        os.close(fd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
