#!/usr/bin/env python3
"""Load measurement of kvn-service on loopback (not a test): throughput and p99
latency of statistics reads and match reports at 50 concurrent clients, on
SQLite and on PostgreSQL, each as a ratio to the same server's static answer
(/api/v1/health) measured in the same run. Needs Debian's wrk.

    python3 service/bench/load.py [--exe build/service/kvn-service] [--seconds 10] [--connections 50]
                                  [--engines sqlite,postgresql] [--cache-ms 1000]

Every statistics request of a run is the same one, so with the answer cache on
the reads mostly hit it; --cache-ms 0 measures the storage path. "hero_picks_v"
names 4 heroes of 24 at random in each request (answers rarely repeat);
"hero_picks_w"
is the same read while 5 more clients keep reporting matches (each report
makes the node's kept answers stale).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DATA = os.path.join(ROOT, "service", "data")

REPORT_LUA = r"""
local n = 0
local heroes = {"TB_BaconShop_HERO_KelThuzad", "BG20_HERO_102", "TB_BaconShop_HERO_12", "BG20_HERO_202"}
local cards = {"BGS_004", "BG20_100", "BG21_029", "BGS_014", "BG21_022", "BG24_300", "BG22_401", "BGS_061"}
local slugs = {"demon-wrath-weaver", "quilboar-blood-gems", "magnetic-mechs"}
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer TOKEN"
function setup(thread) thread:set("tid", math.random(1, 1000000000)) end
request = function()
  n = n + 1
  local seen = {}
  for i = 1, 6 do seen[i] = '"' .. cards[((n + i * 7) % #cards) + 1] .. '"' end
  -- A card unique to this request, so no report repeats another.
  seen[7] = '"U' .. tid .. '_' .. n .. '"'
  local body = string.format('{"placement":%d,"game_mode":"solo","hero_card":"%s","comp_slug":"%s","anomaly_dbf":null,"cards":[%s]}',
    (n % 8) + 1, heroes[(n % #heroes) + 1], slugs[(n % #slugs) + 1], table.concat(seen, ","))
  return wrk.format(nil, nil, nil, body)
end
"""


# Each request names 4 of 24 heroes, as hero picks do: few requests repeat
# one another, so kept answers help little and kept counter rows do the work.
VARIED_HERO_PICKS_LUA = r"""
local heroes = HEROES
request = function()
  local picked, seen = {}, {}
  while #picked < 4 do
    local h = heroes[math.random(#heroes)]
    if not seen[h] then seen[h] = true; picked[#picked + 1] = h end
  end
  return wrk.format("GET", "/api/v1/hero_picks?cards=" .. table.concat(picked, "%2C"))
end
"""


def varied_hero_picks_script(tmp):
    with open(os.path.join(DATA, "catalogue.json")) as f:
        cards = json.load(f)["cards"]
    heroes = [c["card_id"] for c in cards if c.get("type") == "hero" and "_SKIN" not in c["card_id"]][:24]
    path = os.path.join(tmp, "varied.lua")
    with open(path, "w") as f:
        f.write(VARIED_HERO_PICKS_LUA.replace("HEROES", "{" + ", ".join(f'"{h}"' for h in heroes) + "}"))
    return path


def wrk(url, seconds, connections, script=None, warmup=2):
    # A short unmeasured run first: connections, worker threads, database
    # sessions and caches as they are in steady use.
    if warmup:
        subprocess.run(["wrk", "-t2", f"-c{connections}", f"-d{warmup}s", *(["-s", script] if script else []), url],
                       capture_output=True, check=True)
    cmd = ["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--latency", "--timeout", "5s"]
    if script:
        cmd += ["-s", script]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return {"rps": rps, "p99_ms": p99, "non_2xx": int(errors.group(1)) if errors else 0}


def wrk_during_writes(read_url, write_url, script, seconds, connections, writers):
    """Reads measured while `writers` clients keep reporting matches: each
    report changes the figures, so this is the answer cache's hard case."""
    load = subprocess.Popen(["wrk", "-t1", f"-c{writers}", f"-d{seconds + 4}s", "-s", script, write_url],
                            stdout=subprocess.DEVNULL)
    try:
        return wrk(read_url, seconds, connections)
    finally:
        load.wait()


def run_engine(exe, db_url, seconds, connections, tmp, cache_ms):
    token = subprocess.run([exe, "token", "create", "--db", db_url, "--name", "load"], capture_output=True, text=True,
                           check=True).stdout.strip()
    # Some history to read: the figures exist, the reads touch real rows.
    proc = subprocess.Popen([exe, "--db", db_url, "--listen", "127.0.0.1:0", "--catalogue",
                             os.path.join(DATA, "catalogue.json"), "--comps", os.path.join(DATA, "comps.json"),
                             "--writes-per-minute", "0", "--cache-ms", str(cache_ms)], stdout=subprocess.PIPE, text=True)
    try:
        base = proc.stdout.readline().strip().split("=", 1)[1]
        script = os.path.join(tmp, "report.lua")
        with open(script, "w") as f:
            f.write(REPORT_LUA.replace("TOKEN", token))
        results = {}
        results["static"] = wrk(f"{base}/api/v1/health", seconds, connections)
        results["report"] = wrk(f"{base}/api/v1/matches", seconds, connections, script)
        results["hero_picks"] = wrk(
            f"{base}/api/v1/hero_picks?cards=TB_BaconShop_HERO_KelThuzad%2CBG20_HERO_102%2CTB_BaconShop_HERO_12%2CBG20_HERO_202",
            seconds, connections)
        results["lobby"] = wrk(
            f"{base}/api/v1/lobby?cards=BGS_004%2CBG20_100%2CBG21_029%2CBGS_014%2CBG21_022%2CBG24_300&hero_card=BG20_HERO_102",
            seconds, connections)
        results["card_stats"] = wrk(f"{base}/api/v1/cards/70143/stats?", seconds, connections)
        results["hero_picks_v"] = wrk(base, seconds, connections, varied_hero_picks_script(tmp))
        results["hero_picks_w"] = wrk_during_writes(
            f"{base}/api/v1/hero_picks?cards=TB_BaconShop_HERO_KelThuzad%2CBG20_HERO_102%2CTB_BaconShop_HERO_12%2CBG20_HERO_202",
            f"{base}/api/v1/matches", script, seconds, connections, writers=5)
        with urllib.request.urlopen(f"{base}/api/v1/hero_picks?cards=BG20_HERO_102") as r:
            results["games_recorded_by_hero"] = json.load(r)["heroes"][0]["stats"]["games"]
        return results
    finally:
        proc.terminate()
        proc.wait(60)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "service", "kvn-service"))
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", type=int, default=50)
    ap.add_argument("--engines", default="sqlite,postgresql")
    ap.add_argument("--cache-ms", type=int, default=1000, help="the service's answer cache (0: off)")
    args = ap.parse_args()
    if not shutil.which("wrk"):
        sys.exit("wrk is not installed (Debian package wrk)")
    tmp = tempfile.mkdtemp(prefix="kvn-load-")
    os.chmod(tmp, 0o755)
    table = {}
    try:
        for engine in args.engines.split(","):
            if engine == "sqlite":
                db = f"sqlite:{tmp}/load.sqlite3"
            else:
                db = subprocess.run(["bash", os.path.join(ROOT, "service", "tests", "pg-temp.sh"), "start",
                                     f"{tmp}/pg"], capture_output=True, text=True, check=True).stdout.strip()
            try:
                table[engine] = run_engine(args.exe, db, args.seconds, args.connections, tmp, args.cache_ms)
            finally:
                if engine != "sqlite":
                    subprocess.run(["bash", os.path.join(ROOT, "service", "tests", "pg-temp.sh"), "stop", f"{tmp}/pg"])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{args.connections} connections, {args.seconds} s per request kind, loopback, {os.cpu_count()} CPUs,"
          f" answer cache {args.cache_ms} ms")
    print(f"{'engine':<11} {'request':<11} {'req/s':>9} {'ratio':>7} {'p99 ms':>8} {'non-2xx':>8}")
    for engine, r in table.items():
        static = r["static"]["rps"]
        for kind in ("static", "hero_picks", "lobby", "card_stats", "hero_picks_v", "hero_picks_w", "report"):
            x = r[kind]
            print(f"{engine:<11} {kind:<11} {x['rps']:>9.0f} {x['rps'] / static:>7.2f} {x['p99_ms']:>8.2f} {x['non_2xx']:>8}")
    print(json.dumps(table))


if __name__ == "__main__":
    main()
