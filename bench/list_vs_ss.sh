#!/usr/bin/env bash
# Times `ostrand-cli list --format tsv` against `ss -tnp` with N loopback
# connections held open (each connection is two sockets, so two rows), in
# one hyperfine run per size, and prints the medians and their ratio.
#
#   bench/list_vs_ss.sh [BUILD_DIR]     (default build/linux)
#   SIZES="1000 2000" RUNS=50 OSTRAND_DB=data/QQWry.dat bench/list_vs_ss.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"
use_build "${1:-}"
cli=$build/bin/ostrand-cli
db=${OSTRAND_DB:-$data/QQWry.dat}
sizes=${SIZES:-"1000 2000"}
runs=${RUNS:-50}
need_tools hyperfine ss python3
need_built "$cli" "$build/bin/hold_connections"
need_database "$db"
make_work

printf '%-8s %-6s %14s %14s %8s\n' connects rows "ostrand (ms)" "ss (ms)" ratio
for n in $sizes; do
  hold "$n"
  rows=$("$cli" list --format tsv --db "$db" | tail -n +2 | wc -l)

  hyperfine --style none --warmup 5 --runs "$runs" -N --export-json "$work/$n.json" \
    "$cli list --format tsv --db $db" "ss -tnp" >/dev/null 2>"$work/hyperfine.log" ||
    { cat "$work/hyperfine.log" >&2; exit 1; }
  python3 - "$work/$n.json" "$n" "$rows" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
ours, ss = (r["median"] * 1000 for r in results)
print(f"{sys.argv[2]:<8} {sys.argv[3]:<6} {ours:14.1f} {ss:14.1f} {ours / ss:7.2f}x")
PY
  stop_holder
done
echo "rows: what the list prints (both sockets of each connection, and whatever else the host has)"
echo "command: hyperfine -N --warmup 5 --runs $runs '$cli list --format tsv --db $db' 'ss -tnp'"
