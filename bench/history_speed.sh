#!/bin/bash
# The questions of `ostrand-cli history` over a million connection records
# written through the recorder's own write path (history_size), timed in
# process by history_bench (Google Benchmark, CPU and wall time), and the
# whole command once each for the wall time a user waits.
#
#   bench/history_speed.sh [BUILD_DIR] [RECORDS]   (default build/linux, 1000000)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
use_build "${1:-}"
records=${2:-1000000}
need_built "$build/bin/history_size" "$build/bin/history_bench" "$build/bin/ostrand-cli"
make_work
chmod 700 "$work"
file=$work/history.sqlite
"$build/bin/history_size" "$records" "$file"
"$build/bin/history_bench" "$file" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
for question in "--remote 8.8.8.8" "--process program-7" "--group-by process"; do
  # shellcheck disable=SC2086
  /usr/bin/time -f "history $question: %e s wall, %M KB" \
    "$build/bin/ostrand-cli" history --history "$file" $question >/dev/null
done
