#!/usr/bin/env bash
# Soaks the window's refresh: 2000 refreshes into the Qt list (offscreen, real
# host, real database) while connections open and close between them, and
# prints the resident memory after refresh 100 and after the last. Fails when
# it grew by more than 1 MB. Not a test: run it by hand.
#
#   bench/soak.sh [BUILD_DIR]        (default build/linux)
#   REFRESHES=2000 ALLOWED_KB=1024 bench/soak.sh build/linux
set -euo pipefail
source "$(dirname "$0")/lib.sh"
use_build "${1:-}"
soak=$build/bin/refresh_soak
need_built "$soak"
need_database "$data/QQWry.dat"
cd "$data"
QT_QPA_PLATFORM=offscreen exec "$soak" "${REFRESHES:-2000}" "${ALLOWED_KB:-1024}"
