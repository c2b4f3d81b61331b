#!/usr/bin/env bash
# Soaks `ostrand-cli record`: CONNECTIONS loopback connections held open
# (default 1000: 2000 sockets), CHURN short ones a second coming and going
# (default 20), POLLS polls (default 3600) every INTERVAL seconds (default
# 1). Prints the recorder's share of one core and its resident memory after
# the first tenth of the polls and at the end; fails when the memory grew by
# more than ALLOWED_KB (default 1024). Not a test: run it by hand; a shorter
# run (fewer POLLS, or a shorter INTERVAL for as many polls) gives the same
# figures sooner.
#
#   bench/record_soak.sh [BUILD_DIR]        (default build/linux)
#   POLLS=600 INTERVAL=1 CONNECTIONS=1000 bench/record_soak.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"
use_build "${1:-}"
polls=${POLLS:-3600}
interval=${INTERVAL:-1}
need_tools python3
need_built "$build/bin/ostrand-cli" "$build/bin/hold_connections" "$build/bin/short_connections"
make_work
hold "${CONNECTIONS:-1000}"
churn=${CHURN:-20}
seconds=$(python3 -c "print($polls * $interval)")
"$build/bin/short_connections" "$(python3 -c "print(int($seconds * $churn) + 1)")" "$churn" 50 \
  >/dev/null &
churner=$!
"$build/bin/ostrand-cli" record --history "$work/history.sqlite" --interval "$interval" \
  2>"$work/errors" &
recorder=$!
trap 'kill $recorder $churner 2>/dev/null; stop_holder; rm -rf "$work"' EXIT

# The recorder's CPU ticks (user + system) and resident kB.
ticks() { awk '{ print $14 + $15 }' "/proc/$recorder/stat"; }
resident() { awk '/^VmRSS:/ { print $2 }' "/proc/$recorder/status"; }

sleep "$(python3 -c "print($seconds / 10)")"
start_ticks=$(ticks)
start_time=$(date +%s.%N)
start_kb=$(resident)
sleep "$(python3 -c "print($seconds * 9 / 10)")"
end_ticks=$(ticks)
end_time=$(date +%s.%N)
end_kb=$(resident)
kill -TERM $recorder
wait $recorder || fail "the recorder ended with status $?: $(cat "$work/errors")"
kill $churner 2>/dev/null || true
python3 - "$start_ticks" "$end_ticks" "$start_time" "$end_time" "$(getconf CLK_TCK)" <<'PY'
import sys
t0, t1, s0, s1, hz = map(float, sys.argv[1:])
print(f"CPU: {100.0 * (t1 - t0) / hz / (s1 - s0):.2f} % of one core over {s1 - s0:.0f} s")
PY
rows=$(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('SELECT count(*) FROM connections').fetchone()[0])" "$work/history.sqlite")
echo "resident: ${start_kb} kB after $((polls / 10)) polls, ${end_kb} kB after $polls; $rows rows"
growth=$((end_kb - start_kb))
[ "$growth" -le "${ALLOWED_KB:-1024}" ] || fail "resident memory grew by $growth kB"
