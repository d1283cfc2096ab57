#!/usr/bin/env bash
# host_serve_test.sh HVTEL: runs the server as a user would and checks what
# the user sees (answers of the commands, the line list, the close sequence
# in the raw trace and the run log).
set -euo pipefail
HVTEL=$(realpath "$1")
dir=$(mktemp -d /tmp/hvtel_serve_XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill -9 "$server"; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat > "$dir/HvTelRun.cfg" <<'CFG'
VIR_LINES_NUM = 3
LANGUAGE_TYPE = EN
IS_WRITE_LOG = 2
LOAD_DELAY = 5
0-1 = keys.hvs
2 = idle.hvs
CFG
cat > "$dir/keys.hvs" <<'HVS'
k = "";
got = PcGetKeys(k, 8, 0);
Print(k + "\n");
Hangup();
OnSysQuit();
return(0);
OnDisconn();
HVS
printf 'k = "";\nPcGetKeys(k, 1, 0);\n' > "$dir/idle.hvs"

start() {
  "$HVTEL" --headless --home "$dir" --sound null > "$dir/out.txt" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    grep -q "Run End." "$dir/RawLog.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the server did not load its lines"
}

wait_for() {  # wait_for FILE TEXT
  for _ in $(seq 100); do
    grep -qa -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$1 never showed '$2'"
}

start
grep -q "linesCount: 3" "$dir/LinesList.txt" || fail "line list"
"$HVTEL" --home "$dir" --keys 1 "42#" || fail "--keys"
wait_for "$dir/_stdout1.txt" "42"
if "$HVTEL" --home "$dir" --keys 7 1 2>/dev/null; then fail "--keys on a missing line succeeded"; fi
# An edited script is compiled again by the reload command.
sed -i 's/Print(k + "\\n");/Print("v2 " + k + "\\n");/' "$dir/keys.hvs"
grep -q 'v2' "$dir/keys.hvs" || fail "test script not edited"
"$HVTEL" --home "$dir" --reload || fail "--reload"
wait_for "$dir/RawLog.txt" "LineRunThread: 0."
"$HVTEL" --home "$dir" --keys 0 "7#" || fail "--keys after reload"
wait_for "$dir/_stdout0.txt" "v2 7"
"$HVTEL" --home "$dir" --show || fail "--show"
# A second instance in the same directory is refused.
set +e
"$HVTEL" --headless --home "$dir" --sound null > "$dir/second.txt" 2>&1
rc=$?
set -e
[ "$rc" = 255 ] || fail "second instance exit code $rc"
"$HVTEL" --home "$dir" --quit || fail "--quit"
wait "$server" || fail "server exit code"
server=""
grep -q "Close Ok." "$dir/RawLog.txt" || fail "close sequence missing from the raw trace"
grep -qa "System Closed." "$dir"/msg_log*.txt || fail "run log not closed"
[ ! -e "$dir/hvtel.sock" ] || fail "control socket left behind"

# SIGTERM closes in order too.
rm -f "$dir/RawLog.txt"
start
kill -TERM "$server"
wait "$server" || fail "server exit code after SIGTERM"
server=""
grep -q "Close Ok." "$dir/RawLog.txt" || fail "close sequence after SIGTERM"
if "$HVTEL" --home "$dir" --quit 2>/dev/null; then fail "--quit without a server succeeded"; fi

# hvtel run: one script on a virtual line, its keys cell typed in advance.
printf 'k = "";\ngot = PcGetKeys(k, 8, 2);\nPrint("got " + got + " keys " + k + "\\n");\nreturn(0);\n' > "$dir/run.hvs"
(cd "$dir" && "$HVTEL" run --keys "12#" run.hvs) || fail "hvtel run"
grep -q "got 3 keys 12" "$dir/_stdout0.txt" || fail "hvtel run --keys: $(cat "$dir/_stdout0.txt")"
echo "host_serve: 1 passed, 0 failed"
