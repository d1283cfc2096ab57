#!/usr/bin/env bash
# board_commands_test.sh HVTEL: the far-end harness as an operator uses it
# (hvtel --home DIR board ...) against a server on simulated boards.
set -euo pipefail
HVTEL=$(realpath "$1")
dir=$(mktemp -d /tmp/hvtel_board_XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill -9 "$server"; fi
  [ -n "${KEEP:-}" ] || rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# shellcheck source=tests/server_test_lib.sh
source "$(dirname "$0")/server_test_lib.sh"

mkdir "$dir/home" "$dir/plain"
cat > "$dir/home/Boards.cfg" <<'CFG'
voice   channels=2
digital slots=2
analog  channels=1 fax=1
station stations=1
ring_ms 50
CFG
cat > "$dir/home/HvTelRun.cfg" <<'CFG'
VIR_LINES_NUM = 1
LANGUAGE_TYPE = EN
IS_WRITE_LOG = 2
LOAD_DELAY = 5
0,2 = trunk.hvs
4 = idle.hvs
CFG
cat > "$dir/home/trunk.hvs" <<'HVS'
WaitRing(1);
c = "";
GetCallerId(c);
Print("caller " + c + "\n");
Hangup();
HVS
printf 'k = "";\nPcGetKeys(k, 1, 0);\n' > "$dir/home/idle.hvs"
printf 'VIR_LINES_NUM = 1\nIS_WRITE_LOG = 2\n' > "$dir/plain/HvTelRun.cfg"

start() { start_server "$1"; }  # start HOME
board() { "$HVTEL" --home "$dir/home" board "$@"; }
refused() {  # refused TEXT ARGS...: the command fails and says TEXT
  local want=$1; shift
  if board "$@" > "$dir/err.txt" 2>&1; then fail "board $* succeeded"; fi
  grep -q -- "$want" "$dir/err.txt" || fail "board $*: $(cat "$dir/err.txt")"
}

start "$dir/home"
board status > "$dir/status.txt" || fail "status"
grep -q "^0 dtiB1T1 digital idle" "$dir/status.txt" || fail "status: $(cat "$dir/status.txt")"
grep -q "^2 dxxxB2C1 analogue idle" "$dir/status.txt" || fail "status: $(cat "$dir/status.txt")"
grep -q "^3 msiB1C1 station idle" "$dir/status.txt" || fail "status: $(cat "$dir/status.txt")"

# Rings answered by the script: the caller's number reaches it, then it hangs up.
board ring 2 5551234 || fail "ring 2"
wait_for "$dir/home/_stdout2.txt" "caller 5551234"
board ring dtiB1T1 100 200 || fail "ring by device name"
wait_for "$dir/home/_stdout0.txt" "caller 100"
for _ in $(seq 50); do
  board status 0 | grep -q "line-hangups=1" && break
  sleep 0.1
done
board status 0 | grep -q "idle caller=100 callee=200 line-hangups=1" || fail "status 0: $(board status 0)"

# What cannot be done is refused with a reason.
refused "is not a board line" ring 4
refused "not possible now" keys 2 12
refused "not possible now" answer 2 busy
refused "answer with connected" answer 2 maybe
refused "no such line" status dxxxB9C9
refused "unknown event" fault drop dxxxB2C1 nothing
"$HVTEL" --home "$dir/home" board --help | grep -q "ring LINE" || fail "board --help"
set +e
"$HVTEL" --home "$dir/home" board 2>/dev/null
rc=$?
set -e
[ "$rc" = 2 ] || fail "board without a command: exit $rc"

# A fault: the analogue trunk cannot go off-hook, so the ring is never answered.
board fault call dx_sethook 2 || fail "fault call"
board ring 2 999 || fail "ring with a fault"
sleep 0.5
board status 2 | grep -q "ringing caller=999" || fail "status with a fault: $(board status 2)"
board hangup 2 || fail "hangup"
board fault clear || fail "fault clear"
board status 2 | grep -q "^2 dxxxB2C1 analogue idle" || fail "status after hangup: $(board status 2)"

# Audio to feed and what the line played; the call trace.
head -c 800 /dev/zero > "$dir/feed.raw"
board feed 2 "$dir/feed.raw" || fail "feed"
(cd "$dir" && "$HVTEL" --home "$dir/home" board capture 2 played.raw) | grep -q "^ok: 0 bytes" || fail "capture"
[ -e "$dir/played.raw" ] || fail "capture file"
(cd "$dir" && "$HVTEL" --home "$dir/home" board trace calls.txt) | grep -q "^ok: " || fail "trace"
grep -q "^gc_OpenEx :P_isdn:N_dtiB1T1 0" "$dir/calls.txt" || fail "trace has no gc_OpenEx"
grep -q "^dx_sethook dxxxB2C1 -1" "$dir/calls.txt" || fail "trace has no failed dx_sethook"
board trace clear || fail "trace clear"

"$HVTEL" --home "$dir/home" --quit || fail "--quit"
wait "$server" || fail "server exit code"
server=""

# A server without a topology file has no boards.
start "$dir/plain"
if "$HVTEL" --home "$dir/plain" board status > "$dir/err.txt" 2>&1; then fail "board status without boards"; fi
grep -q "no simulated boards" "$dir/err.txt" || fail "without boards: $(cat "$dir/err.txt")"
grep -q "linesCount: 1" "$dir/plain/LinesList.txt" || fail "no boards: line list"
"$HVTEL" --home "$dir/plain" --quit || fail "--quit"
wait "$server" || fail "server exit code"
server=""
# The board demo's scripts (the demo's own, linked) compile cleanly in its home.
mkdir "$dir/demo"
cp -L "$(dirname "$0")"/../demo/boards/*.hvs "$(dirname "$0")"/../demo/boards/*.inc "$dir/demo/"
(cd "$dir/demo" && "$HVTEL" check *.hvs > "$dir/check.txt" 2>&1) || fail "demo/boards: $(cat "$dir/check.txt")"
[ ! -s "$dir/check.txt" ] || fail "demo/boards: $(cat "$dir/check.txt")"
echo "board_commands: 1 passed, 0 failed"
