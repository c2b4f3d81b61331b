#!/usr/bin/env bash
# Times one snapshot of `ostrand-cli list --watch` (table, rows with names and
# cached locations, comparison with the previous snapshot, and its events or
# its terminal frame) against one `ss -tnp`, with 1000 loopback connections
# between 127.0.0.2 and 127.0.0.3 held open (2000 listed rows), in one run,
# and prints the medians; the last line is `watch snapshot/ss RATIO`.
#
#   bench/watch_vs_ss.sh [BUILD_DIR]        (default build/linux)
#   CONNECTIONS=1000 REPETITIONS=9 bench/watch_vs_ss.sh build/linux
set -euo pipefail
source "$(dirname "$0")/lib.sh"
use_build "${1:-}"
against_ss watch_bench

python3 - "$work/result.json" "$connections" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"].split("/")[0]: r for r in runs if r.get("aggregate_name") == "median"}
events, frame, ss = median["BM_WatchSnapshotEvents"], median["BM_WatchSnapshotTerminal"], median["BM_SsTnp"]
rows = int(events["rows"])
if rows < 2 * int(sys.argv[2]):
    sys.exit(f"watch_vs_ss: only {rows} rows listed; the held connections are missing")
print(f"watch snapshot, event stream: median {events['real_time']:.2f} ms, {rows} rows")
print(f"watch snapshot, terminal frame: median {frame['real_time']:.2f} ms")
print(f"ss -tnp: median {ss['real_time']:.2f} ms")
print(f"watch snapshot/ss {max(events['real_time'], frame['real_time']) / ss['real_time']:.2f}")
PY
