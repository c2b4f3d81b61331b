# Sourced by the benchmark scripts: the checks each makes before it measures
# anything (build folder, tools, built programs, database), one work folder
# removed on exit, and loopback connections held open by hold_connections (in
# another process) while a benchmark runs.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data=$root/data
bench_name=$(basename "$0" .sh)
holder=""
work=""

# fail MESSAGE...: ends the script, its name before the message.
fail() {
  echo "$bench_name: $*" >&2
  exit 1
}

# use_build [BUILD_DIR]: sets `build` to the build folder as an absolute path
# (default build/linux).
use_build() {
  build=${1:-$root/build/linux}
  [ -d "$build" ] || fail "no build folder $build"
  build=$(cd "$build" && pwd)
}

# need_tools TOOL...: each must be on PATH.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
  done
}

# need_built PROGRAM...: each must have been built (its target is its name).
need_built() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || fail "$program is not built (target ${program##*/})"
  done
}

# need_database FILE: the QQWry.dat to look locations up in.
need_database() {
  [ -f "$1" ] || fail "no database at $1 (scripts/get-database)"
}

# make_work: sets `work` to a new folder, removed (with the holder stopped)
# when the script ends.
make_work() {
  work=$(mktemp -d)
  trap 'stop_holder; rm -rf "$work"' EXIT
}

# hold COUNT [IPV6 [UDP]]: returns once COUNT IPv4 connections (and IPV6 on
# ::1, UDP connected pairs) are held open by the build's hold_connections,
# talking through fifos in the work folder; ends the script when they could
# not be opened.
hold() {
  rm -f "$work/in" "$work/out"
  mkfifo "$work/in" "$work/out"
  "$build/bin/hold_connections" "$@" <"$work/in" >"$work/out" &
  holder=$!
  exec 3>"$work/in"
  local ready=""
  read -r ready _ <"$work/out" || true
  [ "$ready" = ready ] || fail "the connections could not be opened"
}

# against_ss PROGRAM: runs the build's Google Benchmark PROGRAM, which times
# itself and `ss -tnp`, REPETITIONS times (default 9) while CONNECTIONS
# loopback connections (default 1000, set in `connections`) are held open;
# the results in $work/result.json. It runs from the database's folder: the
# programs open ./QQWry.dat, as the window and ostrand-cli do.
against_ss() {
  local program=$build/bin/$1
  connections=${CONNECTIONS:-1000}
  need_tools ss python3
  need_built "$program" "$build/bin/hold_connections"
  need_database "$data/QQWry.dat"
  make_work
  hold "$connections"
  (cd "$data" && "$program" --benchmark_repetitions="${REPETITIONS:-9}" \
    --benchmark_min_time=0.5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/result.json" --benchmark_out_format=json >/dev/null)
  stop_holder
}

# stop_holder: closes the holder's input, which ends it, and waits for it.
stop_holder() {
  if [ -n "$holder" ]; then
    exec 3>&- 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    holder=""
  fi
}
