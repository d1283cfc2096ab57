# Helpers of the shell tests that run a headless server: source this file after
# HVTEL and fail() are defined.

# start_server HOME: a headless server on HOME in the background (its pid in
# $server), waited for until it has loaded its lines.
start_server() {
  "$HVTEL" --headless --home "$1" --sound null > "$1/out.txt" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    grep -q "Run End." "$1/RawLog.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the server did not load its lines"
}

# wait_for FILE TEXT: waits up to 10 s until FILE holds TEXT.
wait_for() {
  for _ in $(seq 100); do
    grep -qa -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$1 never showed '$2'"
}
