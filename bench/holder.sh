# Sourced by the benchmark scripts: loopback connections held open by
# hold_connections (in another process) while a benchmark runs.
holder=""

# start_holder PROGRAM COUNT WORK_DIR: returns once COUNT connections are
# open, non-zero when they could not be opened.
start_holder() {
  rm -f "$3/in" "$3/out"
  mkfifo "$3/in" "$3/out"
  "$1" "$2" <"$3/in" >"$3/out" &
  holder=$!
  exec 3>"$3/in"
  local ready=""
  read -r ready _ <"$3/out" || true
  [ "$ready" = ready ]
}

# stop_holder: closes the holder's input, which ends it, and waits for it.
stop_holder() {
  if [ -n "$holder" ]; then
    exec 3>&- 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    holder=""
  fi
}
