#!/usr/bin/env bash
# Times a refresh of the window's list (RefreshConnections into the Qt list,
# real host, real database) against `ss -tnp`, with 1000 loopback
# connections between 127.0.0.2 and 127.0.0.3 held open (2000 listed rows),
# and prints the medians (with the pieces of a refresh measured on their
# own); the last line is `refresh/ss RATIO`.
#
#   bench/refresh_vs_ss.sh [BUILD_DIR]        (default build/linux)
#   CONNECTIONS=1000 REPETITIONS=9 bench/refresh_vs_ss.sh build/linux
set -euo pipefail
source "$(dirname "$0")/lib.sh"
use_build "${1:-}"
# The window's list is a Qt widget, shown on no screen.
export QT_QPA_PLATFORM=offscreen
against_ss refresh_bench

python3 - "$work/result.json" "$connections" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"].split("/")[0]: r for r in runs if r.get("aggregate_name") == "median"}
refresh, ss = median["BM_RefreshIntoQtList"], median["BM_SsTnp"]
rows = int(refresh["rows"])
if rows < 2 * int(sys.argv[2]):
    sys.exit(f"refresh_vs_ss: only {rows} rows listed; the held connections are missing")
print(f"refresh (RefreshConnections into the Qt list): median {refresh['real_time']:.2f} ms, {rows} rows")
for name, label in (("BM_PieceSnapshot", "table snapshot"),
                    ("BM_PieceProcessNames", "process name per row"),
                    ("BM_PieceLocations", "database lookup per row"),
                    ("BM_PieceQtList", "rows into the Qt list")):
    if name in median:
        print(f"  of which {label}: median {median[name]['real_time']:.2f} ms")
print(f"ss -tnp: median {ss['real_time']:.2f} ms")
print(f"refresh/ss {refresh['real_time'] / ss['real_time']:.2f}")
PY
