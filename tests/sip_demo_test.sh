#!/usr/bin/env bash
# sip_demo_test.sh HVTEL SOURCE_DIR: the demo (a copy, on free ports) takes a
# call from sipp on SIP line 0; the caller presses 2, then 200#, and the line
# prints the extension it looked up and hangs up.
set -euo pipefail
HVTEL=$(realpath "$1")
SRC=$(realpath "$2")
command -v sipp >/dev/null || { echo "SKIP: sipp (Debian sip-tester) is not installed"; exit 0; }
dir=$(mktemp -d /tmp/hvtel_sipdemo_XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill -9 "$server"; fi
  [ -n "${KEEP:-}" ] || rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$dir"/sipp.log 2>/dev/null | head -40; exit 1; }

free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
sip=$(free_port); mon=$(free_port); uac=$(free_port)
rtp=$((20000 + 2 * (RANDOM % 10000)))
cp "$SRC"/demo/*.hvs "$SRC"/demo/*.inc "$SRC"/demo/HvTelRun.cfg "$SRC"/demo/make-directory "$dir"/
bash "$dir/make-directory"
# The balance service listens on a free port too.
balance=$(free_port)
sed -i "s/^const BALANCE_PORT = .*/const BALANCE_PORT = $balance;/" "$dir/ivr_common.inc"
sed -i "s/^SIP_PORT = .*/SIP_PORT = $sip\nSIP_BIND = 127.0.0.1\nRTP_PORT_MIN = $rtp\nRTP_PORT_MAX = $((rtp + 40))/; s/^MONITOR_PORT = .*/MONITOR_PORT = $mon/" "$dir/HvTelRun.cfg"

python3 "$SRC/tests/sip/make_pcap.py" "$dir/keys.pcap" silence:1500 keys:2 silence:1500 keys:200# silence:500
cp "$SRC/tests/sip/keys_caller.xml" "$dir/demo_call.xml"

"$HVTEL" --headless --home "$dir" --sound null > "$dir/out.txt" 2>&1 &
server=$!
for _ in $(seq 100); do
  grep -q "Run End." "$dir/RawLog.txt" 2>/dev/null && break
  sleep 0.1
done
grep -q "Run End." "$dir/RawLog.txt" || fail "the demo did not load its lines"
head -8 "$dir/LinesList.txt" | grep -q "SIP " || fail "LinesList.txt shows no SIP line"
# The lines' scripts start in staggered groups after the load.
sleep 2

# A busy machine may start the lines' scripts late: a call that found no
# line waiting (486) is placed again.
called=0
for attempt in 1 2 3; do
  if (cd "$dir" && timeout 60 sipp -sf demo_call.xml -s 100 -i 127.0.0.1 -p "$uac" -m 1 -timeout 40s -timeout_error \
      -nostdin -trace_err "127.0.0.1:$sip" > sipp.log 2>&1); then
    called=1
    break
  fi
  grep -qa "486 Busy Here" "$dir/sipp.log" || break
  sleep 2
done
[ "$called" = 1 ] || fail "the call did not go as the demo goes"
for _ in $(seq 50); do
  grep -qa "looked up 200" "$dir/_stdout0.txt" 2>/dev/null && break
  sleep 0.1
done
grep -qa "line 0 looked up 200 = " "$dir/_stdout0.txt" || fail "line 0 did not look up 200: $(cat "$dir"/_stdout0.txt 2>/dev/null)"
"$HVTEL" --home "$dir" --quit >/dev/null
for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server" 2>/dev/null && fail "the demo did not stop"
server=""
echo "sip_demo: OK"
