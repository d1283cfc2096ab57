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
# shellcheck source=tests/server_test_lib.sh
source "$(dirname "$0")/server_test_lib.sh"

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

start() { start_server "$dir"; }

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
# Refused requests type nothing (line 0 would show it): not a line number
# cut to 0, not a line feed, not more than a request holds.
refused() {  # refused TEXT ARGS...: hvtel ARGS fails and says TEXT
  local text=$1 out
  shift
  if out=$("$HVTEL" --home "$dir" "$@" 2>&1); then fail "hvtel $* succeeded"; fi
  grep -qF -- "$text" <<< "$out" || fail "hvtel $*: '$out' does not say '$text'"
}
refused "no such line" --keys 4294967296 X
refused "no such line" --keys -1 X
refused "byte 0x0a at offset 1 is not a key" --keys 0 $'X\n#'
refused "longer than 4096 bytes" --keys 0 "$(head -c 5000 /dev/zero | tr '\0' 'X')"
"$HVTEL" --home "$dir" --keys 0 "7#" || fail "--keys after reload"
wait_for "$dir/_stdout0.txt" "v2 7"
"$HVTEL" --home "$dir" --show || fail "--show"
# A second instance in the same directory is refused.
set +e
"$HVTEL" --headless --home "$dir" --sound null > "$dir/second.txt" 2>&1
rc=$?
set -e
[ "$rc" = 255 ] || fail "second instance exit code $rc"
# The guard is the directory: no file to delete frees it, and the running
# server keeps its control socket.
[ ! -e "$dir/hvtel.lock" ] || fail "a lock file"
sock=$(stat -c %i "$dir/hvtel.sock")
rm -f "$dir/hvtel.lock"
set +e
"$HVTEL" --headless --home "$dir" --sound null > "$dir/second.txt" 2>&1
rc=$?
set -e
[ "$rc" = 255 ] || fail "second instance after the lock file went: exit code $rc"
[ "$(stat -c %i "$dir/hvtel.sock")" = "$sock" ] || fail "the control socket was replaced"
# Clients that connect and send nothing delay no other: --quit is answered.
python3 - "$dir/hvtel.sock" > "$dir/idle.txt" <<'PY' &
import socket, sys, time
held = []
for _ in range(3):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    held.append(s)
print("ready", flush=True)
time.sleep(20)
PY
idle=$!
wait_for "$dir/idle.txt" ready
"$HVTEL" --home "$dir" --quit || fail "--quit"
wait "$server" || fail "server exit code"
server=""
kill "$idle" 2>/dev/null || true
wait "$idle" 2>/dev/null || true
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

# Under umask 000 the control socket is still the owner's alone; another
# user is refused by its mode and, were it wider, by the peer check.
rm -f "$dir/RawLog.txt"
mask=$(umask)
umask 000
start
umask "$mask"
[ "$(stat -c %a "$dir/hvtel.sock")" = 600 ] || fail "control socket mode $(stat -c %a "$dir/hvtel.sock")"
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  chmod 755 "$dir"
  if out=$(as_nobody "$HVTEL" --home "$dir" --keys 0 1 2>&1); then fail "another user typed keys"; fi
  grep -q "Permission denied" <<< "$out" || fail "another user: $out"
  chmod 666 "$dir/hvtel.sock"
  if out=$(as_nobody "$HVTEL" --home "$dir" --keys 0 1 2>&1); then fail "another user typed keys (mode 666)"; fi
  grep -q "permission denied" <<< "$out" || fail "another user, mode 666: $out"
  # A home the user cannot write is a start-up error of its own.
  mkdir "$dir/ro"
  cp "$dir/HvTelRun.cfg" "$dir/ro/"
  set +e
  as_nobody "$HVTEL" --headless --home "$dir/ro" --sound null > "$dir/ro.txt" 2>&1
  rc=$?
  set -e
  [ "$rc" = 1 ] || fail "unwritable home: exit code $rc"
  grep -q "Cannot create the control socket" "$dir/ro.txt" || fail "unwritable home: $(cat "$dir/ro.txt")"
  if grep -q "程序已经启动" "$dir/ro.txt"; then fail "unwritable home reported as already running"; fi
  chmod 700 "$dir"
else
  echo "not root or no setpriv: the other-user checks are left to test_host"
fi
"$HVTEL" --home "$dir" --quit || fail "--quit (umask 000)"
wait "$server" || fail "server exit code (umask 000)"
server=""

# Headless, a failed start ends the process with its own exit status.
mv "$dir/HvTelRun.cfg" "$dir/HvTelRun.keep"
for broken in directory overlap; do
  rm -rf "$dir/HvTelRun.cfg"
  if [ "$broken" = directory ]; then mkdir "$dir/HvTelRun.cfg"; else printf '0-1 = a.hvs\n1 = b.hvs\n' > "$dir/HvTelRun.cfg"; fi
  set +e
  timeout 60 "$HVTEL" --headless --home "$dir" --sound null > "$dir/failed.txt" 2>&1
  rc=$?
  set -e
  [ "$rc" = 3 ] || fail "failed start ($broken): exit code $rc"
  grep -q "did not start (-100)" "$dir/failed.txt" || fail "failed start ($broken): $(cat "$dir/failed.txt")"
done
rm -rf "$dir/HvTelRun.cfg"
mv "$dir/HvTelRun.keep" "$dir/HvTelRun.cfg"

# A second SIGTERM while the first load still runs (and the close waits for
# it) ends the process at once.
sed -i 's/^LOAD_DELAY = 5$/LOAD_DELAY = 1000/' "$dir/HvTelRun.cfg"
printf '3-9 = idle.hvs\n' >> "$dir/HvTelRun.cfg"
sed -i 's/^VIR_LINES_NUM = 3$/VIR_LINES_NUM = 10/' "$dir/HvTelRun.cfg"
rm -f "$dir/RawLog.txt"
"$HVTEL" --headless --home "$dir" --sound null > "$dir/out.txt" 2>&1 &
server=$!
wait_for "$dir/out.txt" "hvtel: serving 10 line"
kill -TERM "$server"
wait_for "$dir/out.txt" "waits for the first load"
kill -TERM "$server"
set +e
wait "$server"
rc=$?
set -e
server=""
[ "$rc" = 143 ] || fail "second SIGTERM: exit code $rc"
if grep -q "Close Ok." "$dir/RawLog.txt"; then fail "the close sequence ran to its end before the second SIGTERM"; fi

# hvtel run: one script on a virtual line, its keys cell typed in advance.
printf 'k = "";\ngot = PcGetKeys(k, 8, 2);\nPrint("got " + got + " keys " + k + "\\n");\nreturn(0);\n' > "$dir/run.hvs"
(cd "$dir" && "$HVTEL" run --keys "12#" run.hvs) || fail "hvtel run"
grep -q "got 3 keys 12" "$dir/_stdout0.txt" || fail "hvtel run --keys: $(cat "$dir/_stdout0.txt")"
echo "host_serve: 1 passed, 0 failed"
