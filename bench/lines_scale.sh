#!/usr/bin/env bash
# Scale benchmark of the line manager: starts hvtel with N virtual lines
# (default 500) on the null sound device with LOAD_DELAY 5 and reports
#   - start-up time: process start to the end of the load ("Run End.") and to
#     every line running its script,
#   - CPU use once all lines run (over 10 s),
#   - resident memory per line (against a run with one line),
#   - threads, and the time the close (--quit) takes.
#
# Modes:
#   --idle  every line waits for a key in its keys cell (PcGetKeys without a
#           time-out): what a line costs while nothing happens (default).
#   --ivr   every line runs a menu loop: answer, play a 1 s prompt (breaks on
#           a key), wait up to 2 s for one key, branch on it, loop. A feeder
#           types a key into a random line a few times a second, so the key,
#           break-on-key and branch paths run too.
#   --sleep every line waits in a loop of Sleep(1), as scripts wait between
#           polls of a queue: what a line costs while it sleeps.
#
# Besides the lines for people it prints key=value lines (lines, mode,
# load_ms, running_ms, cpu_pct, rss_kb, rss_kb_per_line, threads,
# threads_per_line, close_ms) for scripts that collect the figures.
#
# usage: bench/lines_scale.sh [BUILD_DIR] [LINES] [--ivr|--idle|--sleep]
#        (MEASURE_S=N in the environment: seconds of CPU measurement, default 10)
set -euo pipefail

mode=idle
args=()
for a in "$@"; do
  case "$a" in
    --ivr) mode=ivr ;;
    --idle) mode=idle ;;
    --sleep) mode=sleep ;;
    -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
    *) args+=("$a") ;;
  esac
done
BUILD=$(realpath "${args[0]:-build}")
LINES=${args[1]:-500}
HVTEL="$BUILD/hvtel"
[ -x "$HVTEL" ] || { echo "no $HVTEL: build the hvtel target first" >&2; exit 2; }
[ "$LINES" -ge 2 ] 2>/dev/null || { echo "LINES must be a number of at least 2" >&2; exit 2; }
MEASURE_S=${MEASURE_S:-10}   # seconds of CPU measurement
work=$(mktemp -d /tmp/hvtel_scale_XXXXXX)
pid=""
feeder=""
cleanup() {
  [ -n "$feeder" ] && kill "$feeder" 2>/dev/null
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- scripts

printf 'k = "";\nPcGetKeys(k, 1, 0);\nOnSysQuit();\nreturn(0);\n' > "$work/idle.hvs"
printf 'n = 0;\nwhile (1)\n{\n  Sleep(1);\n  n = n + 1;\n}\nOnSysQuit();\nreturn(0);\n' > "$work/sleep.hvs"

cat > "$work/ivr.hvs" <<'HVS'
k = "";
n = 0;
SetSndExt(".wav");
SetEndKey("#");
WaitRing(1);
while (1)
{
  Play("prompt");
  n = PcGetKeys(k, 1, 2);
  switch (k)
  {
    case ("1")
    {
      Play("prompt");
    }
    case ("")
    {
      n = 0;
    }
    default ()
    {
      ClearKeys();
    }
  }
}
OnSysQuit();
return(0);
HVS

# The prompt: 8 kHz 16-bit mono WAV, 0.5 s of a 440 Hz tone, 0.5 s of silence.
python3 - "$work/prompt.wav" <<'PY'
import math, struct, sys
rate = 8000
samples = [int(8000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(rate // 2)] + [0] * (rate // 2)
data = struct.pack("<%dh" % len(samples), *samples)
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
    f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16))
    f.write(b"data" + struct.pack("<I", len(data)) + data)
PY

# ---------------------------------------------------------------- helpers

ms() { date +%s%3N; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

run() {  # run LINES -> sets pid, t_loaded, t_running
  local n=$1
  rm -f "$work"/*.txt
  cat > "$work/HvTelRun.cfg" <<CFG
VIR_LINES_NUM = $n
LOAD_DELAY = 5
IS_WRITE_LOG = 1
IS_DISP_SENTE = 0
MONITOR_MAX_CONN = 0
0-$((n - 1)) = $mode.hvs
CFG
  local t0; t0=$(ms)
  "$HVTEL" --headless --home "$work" --sound null > "$work/out.log" 2>&1 &
  pid=$!
  until grep -q "Run End." "$work"/msg_log*.txt 2>/dev/null; do sleep 0.05; done
  t_loaded=$(( $(ms) - t0 ))
  until [ "$(cat "$work"/msg_log*.txt 2>/dev/null | grep -ac " Run: tId" || true)" -ge "$n" ]; do sleep 0.05; done
  t_running=$(( $(ms) - t0 ))
}

stop() {
  "$HVTEL" --home "$work" --quit > /dev/null
  wait "$pid" || true
  pid=""
}

# Types one key into a random line about five times a second (IVR mode).
feed_keys() {
  local n=$1 keys=(1 2 9)
  while :; do
    "$HVTEL" --home "$work" --keys $((RANDOM % n)) "${keys[RANDOM % 3]}" > /dev/null 2>&1 || true
    sleep 0.2
  done
}

# ---------------------------------------------------------------- runs

run 1
sleep 2
base_rss=$(rss_kb "$pid")
stop

run "$LINES"
if [ "$mode" = ivr ]; then
  feed_keys "$LINES" &
  feeder=$!
fi
sleep 2
hz=$(getconf CLK_TCK)
c0=$(cpu_ticks "$pid"); w0=$(ms)
sleep "$MEASURE_S"
c1=$(cpu_ticks "$pid"); w1=$(ms)
rss=$(rss_kb "$pid")
threads=$(ls "/proc/$pid/task" | wc -l)
if [ -n "$feeder" ]; then
  kill "$feeder" 2>/dev/null || true
  wait "$feeder" 2>/dev/null || true
  feeder=""
fi
t_close0=$(ms)
stop
t_close=$(( $(ms) - t_close0 ))

cpu_pct=$(awk -v c="$((c1 - c0))" -v hz="$hz" -v w="$((w1 - w0))" 'BEGIN { printf "%.1f", c / hz * 100000 / w }')
per_line=$(awk -v a="$rss" -v b="$base_rss" -v n="$LINES" 'BEGIN { printf "%.1f", (a - b) / (n - 1) }')
threads_per_line=$(awk -v t="$threads" -v n="$LINES" 'BEGIN { printf "%.2f", t / n }')
if [ "$mode" = ivr ]; then
  what="IVR loop: 1 s prompt, 2 s key wait, branch"
elif [ "$mode" = sleep ]; then
  what="a loop of Sleep(1)"
else
  what="idle script waiting for keys"
fi
echo "lines:                 $LINES (LOAD_DELAY 5, $what)"
echo "load finished after:   ${t_loaded} ms"
echo "all lines running:     ${t_running} ms"
echo "CPU once running:      ${cpu_pct} % of one core (${MEASURE_S} s)"
echo "threads:               ${threads}"
echo "resident memory:       ${rss} kB (1 line: ${base_rss} kB) -> ${per_line} kB per line"
echo "close (--quit):        ${t_close} ms"
echo "lines=$LINES"
echo "mode=$mode"
echo "load_ms=$t_loaded"
echo "running_ms=$t_running"
echo "cpu_pct=$cpu_pct"
echo "rss_kb=$rss"
echo "rss_kb_per_line=$per_line"
echo "threads=$threads"
echo "threads_per_line=$threads_per_line"
echo "close_ms=$t_close"
