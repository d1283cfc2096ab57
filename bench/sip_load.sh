#!/usr/bin/env bash
# SIP load benchmark: hvtel answers N concurrent calls that sipp places on
# 127.0.0.1 into an IVR script (answer, play a 6 s prompt, collect three
# RFC 4733 digits, hang up) and reports key=value lines:
#   calls, ok, failed        what sipp counted (target: failed=0)
#   cpu_pct                  hvtel's CPU, % of one core, while all calls run
#   cpu_pct_per_100          the same per 100 concurrent calls
#   jitter_p50_ms, jitter_p99_ms, jitter_max_ms, rtp_packets
#                            RTP send timing: how far each packet left from
#                            20 ms after the previous one of its call
# usage: bench/sip_load.sh [BUILD_DIR] [CALLS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(realpath "${1:-$root/build}")
N=${2:-100}
HVTEL="$BUILD/hvtel"
[ -x "$HVTEL" ] || { echo "no $HVTEL: build the hvtel target first" >&2; exit 2; }
command -v sipp > /dev/null || { echo "sipp (Debian sip-tester) is needed" >&2; exit 2; }

dir=$(mktemp -d /tmp/hvtel_sipload_XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill -9 "$server"; fi
  rm -rf "$dir"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
sip=$(free_port); mon=$(free_port); uac=$(free_port)
lines=$((N + 10))
rtp=$((20000 + 2 * (RANDOM % 5000)))
cat > "$dir/HvTelRun.cfg" <<CFG
VIR_LINES_NUM = 0
SIP_LINES_NUM = $lines
SIP_PORT = $sip
SIP_BIND = 127.0.0.1
RTP_PORT_MIN = $rtp
RTP_PORT_MAX = $((rtp + 4 * lines))
MONITOR_PORT = $mon
LOAD_DELAY = 5
IS_WRITE_LOG = 1
0-$((lines - 1)) = ivr.hvs
CFG
cat > "$dir/ivr.hvs" <<'HVS'
SetTimeoutVoc(0);
WaitRing(1);
Play("prompt.wav");
k = "";
n = GetKeys(k, 3, 15);
Hangup();
OnDisconn();
HVS
# A 6 s A-law prompt; the caller's keys come after 7 s.
sox -n -r 8000 -e a-law -b 8 -c 1 "$dir/prompt.wav" synth 6 sine 440 vol 0.2
python3 "$root/tests/sip/make_pcap.py" "$dir/keys.pcap" silence:7000 keys:123 silence:500
cp "$root/tests/sip/keys_caller.xml" "$dir/call.xml"

"$HVTEL" --headless --home "$dir" --sound null > "$dir/out.txt" 2>&1 &
server=$!
for _ in $(seq 600); do
  grep -q "Run End." "$dir/RawLog.txt" 2>/dev/null && break
  sleep 0.1
done
# Lines start in staggered groups after the load.
sleep $((3 + lines / 100))

cpu_ticks() { awk '{print $14 + $15}' "/proc/$server/stat"; }
hz=$(getconf CLK_TCK)
(cd "$dir" && sipp -sf call.xml -s 100 -i 127.0.0.1 -p "$uac" -m "$N" -l "$N" -r "$N" -rp 2000 \
   -timeout 60s -nostdin -trace_err -trace_stat -fd 1 "127.0.0.1:$sip" > sipp.log 2>&1) &
sipp_pid=$!
# All calls are up after about 2 s; measure from 3 s to 7 s (prompt playing).
sleep 3
t0=$(cpu_ticks); w0=$(date +%s.%N)
sleep 4
t1=$(cpu_ticks); w1=$(date +%s.%N)
wait "$sipp_pid" || true

stats=$(ls -t "$dir"/call_*_.csv 2>/dev/null | head -1 || true)
ok=$(grep -a "Successful call" "$dir/sipp.log" | tail -1 | awk -F'|' '{gsub(/ /,"",$3); print $3}')
failed=$(grep -a "Failed call" "$dir/sipp.log" | tail -1 | awk -F'|' '{gsub(/ /,"",$3); print $3}')
"$HVTEL" --home "$dir" --quit > /dev/null 2>&1 || true
for _ in $(seq 300); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
server=""
jit=$(grep -a "RTP send jitter" "$dir"/msg_log*.txt | tail -1 || true)
python3 - "$N" "$t0" "$t1" "$w0" "$w1" "$hz" "${ok:-0}" "${failed:-0}" "$jit" <<'PY'
import re, sys
n, t0, t1, w0, w1, hz = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])
ok, failed, jit = sys.argv[7], sys.argv[8], sys.argv[9]
cpu = (t1 - t0) / hz / (w1 - w0) * 100
print(f"calls={n}\nok={ok}\nfailed={failed}\ncpu_pct={cpu:.1f}\ncpu_pct_per_100={cpu * 100 / n:.1f}")
m = re.search(r"packets=(\d+) p50=([\d.]+) ms p99=([\d.]+) ms max=([\d.]+) ms", jit)
if m:
    print(f"rtp_packets={m.group(1)}\njitter_p50_ms={m.group(2)}\njitter_p99_ms={m.group(3)}\njitter_max_ms={m.group(4)}")
PY
