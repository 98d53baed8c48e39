#!/usr/bin/env bash
# Rebuilds the overlay's own small catalogue, overlay/ui/src/catalogue/builtin.json:
# the heroes, anomalies, trinkets and minions that real logs show, with their
# names per language, tier and tribes, so the overlay names them without the
# statistics service. Read from the corpus's logs by kvn-service's catalogue
# builder (which tells each log's language from its names).
#   tools/overlay-catalogue.sh [LOG_OR_FOLDER...]   (default: the corpus's logs)
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
service="$KVN_BUILD_DIR/service/kvn-service"
[ -x "$service" ] || { echo "overlay-catalogue: build kvn-service first" >&2; exit 1; }
if [ "$#" -eq 0 ]; then
  set -- "$(kvn_corpus_dir)/logs"
fi
out="$KVN_ROOT/overlay/ui/src/catalogue/builtin.json"
"$service" catalogue build "$@" | python3 -c '
import json, sys
kinds = {"hero", "anomaly", "trinket", "minion"}
cards = []
for c in json.load(sys.stdin)["cards"]:
    if c.get("type") not in kinds:
        continue
    e = {"id": c["card_id"], "type": c["type"], "names": c.get("names") or {}}
    if c.get("dbf_id"):
        e["dbf"] = c["dbf_id"]
    if c.get("tier"):
        e["tier"] = c["tier"]
    if c.get("tribes"):
        e["tribes"] = c["tribes"]
    cards.append(e)
cards.sort(key=lambda e: e["id"])
json.dump({"cards": cards}, sys.stdout, ensure_ascii=False, separators=(",", ":"))
sys.stdout.write("\n")
' >"$out.tmp"
mv "$out.tmp" "$out"
echo "overlay-catalogue: $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["cards"]))' "$out") cards in $out" >&2
