#!/usr/bin/env bash
# Soaks the window's refresh: 2000 refreshes into the Qt list (offscreen, real
# host, real database) while connections open and close between them, and
# prints the resident memory after refresh 100 and after the last. Fails when
# it grew by more than 1 MB. Not a test: run it by hand.
#
#   bench/soak.sh [BUILD_DIR]        (default build/linux)
#   REFRESHES=2000 ALLOWED_KB=1024 bench/soak.sh build/linux
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}
[ -d "$build" ] || { echo "soak: no build folder $build" >&2; exit 1; }
build=$(cd "$build" && pwd)
soak=$build/bin/refresh_soak
[ -x "$soak" ] || { echo "soak: $soak is not built (target refresh_soak)" >&2; exit 1; }
[ -f "$root/data/QQWry.dat" ] || {
  echo "soak: no $root/data/QQWry.dat (scripts/get-database)" >&2
  exit 1
}
cd "$root/data"
QT_QPA_PLATFORM=offscreen exec "$soak" "${REFRESHES:-2000}" "${ALLOWED_KB:-1024}"
