#!/usr/bin/env bash
# How many short connections the recorder keeps: COUNT (default 10000)
# loopback connections opened at RATE a second (default 1000), each living
# LIFETIME_MS (default 5), by short_connections, while `ostrand-cli record`
# polls every second. Counts the client sockets that have a row. Needs
# CAP_NET_ADMIN (root) for the kernel's notices; without it the count shows
# what the polls alone catch. Not a test: run it by hand.
#
#   bench/record_short.sh [BUILD_DIR]        (default build/linux)
#   COUNT=10000 RATE=1000 LIFETIME_MS=5 bench/record_short.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"
use_build "${1:-}"
need_tools python3
need_built "$build/bin/ostrand-cli" "$build/bin/short_connections"
make_work
"$build/bin/ostrand-cli" record --history "$work/history.sqlite" \
  2>"$work/errors" &
recorder=$!
trap 'kill $recorder 2>/dev/null; stop_holder; rm -rf "$work"' EXIT
sleep 2
"$build/bin/short_connections" "${COUNT:-10000}" "${RATE:-1000}" "${LIFETIME_MS:-5}" >"$work/ports"
sleep 2
kill -TERM $recorder
wait $recorder || fail "the recorder ended with status $?: $(cat "$work/errors")"
python3 - "$work/history.sqlite" "$work/ports" <<'PY'
import sqlite3, sys
listener, *clients = [int(line) for line in open(sys.argv[2])]
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
rows = db.execute("""SELECT local_port, bytes_sent, closed FROM connections
    WHERE protocol = 6 AND local_address = x'7f000002' AND remote_port = ?""", (listener,))
seen = {}
for port, sent, closed in rows:
    seen[port] = (sent, closed)
kept = [p for p in clients if p in seen]
counted = [p for p in kept if seen[p][0] is not None and seen[p][0] >= 100]
print(f"{len(kept)} of {len(clients)} short connections recorded "
      f"({100.0 * len(kept) / len(clients):.2f} %), {len(counted)} with their 100 bytes sent, "
      f"{sum(1 for p in kept if seen[p][1] == 1)} closed")
PY
if [ -s "$work/errors" ]; then
  echo "the recorder said:"
  cat "$work/errors"
fi
