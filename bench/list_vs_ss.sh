#!/usr/bin/env bash
# Times `ostrand-cli list --format tsv` against `ss -tnp` with N loopback
# connections held open (each connection is two sockets, so two rows), in
# one hyperfine run per size, and prints the medians and their ratio.
#
#   bench/list_vs_ss.sh [BUILD_DIR]     (default build/linux)
#   SIZES="1000 2000" RUNS=50 OSTRAND_DB=data/QQWry.dat bench/list_vs_ss.sh
#
# With IPV6=M (connections on ::1) or UDP=K (connected UDP pairs on
# loopback) beside each size, both families and protocols are timed instead:
# `list --all --family all --protocol all` (::1 is loopback, listed only with
# --all) against `ss -tuanp`.
#   SIZES=5000 IPV6=5000 bench/list_vs_ss.sh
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
ipv6=${IPV6:-0}
udp=${UDP:-0}
list="$cli list --format tsv --db $db"
ss="ss -tnp"
if [ "$ipv6" != 0 ] || [ "$udp" != 0 ]; then
  list="$cli list --all --family all --protocol all --format tsv --db $db"
  ss="ss -tuanp"
fi

printf '%-8s %-6s %14s %14s %8s\n' connects rows "ostrand (ms)" "ss (ms)" ratio
for n in $sizes; do
  hold "$n" "$ipv6" "$udp"
  rows=$($list | tail -n +2 | wc -l)

  hyperfine --style none --warmup 5 --runs "$runs" -N --export-json "$work/$n.json" \
    "$list" "$ss" >/dev/null 2>"$work/hyperfine.log" ||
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
[ "$ipv6$udp" = 00 ] || echo "held beside each size: $ipv6 IPv6 connections, $udp UDP pairs"
echo "command: hyperfine -N --warmup 5 --runs $runs '$list' '$ss'"
