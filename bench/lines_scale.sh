#!/usr/bin/env bash
# Scale benchmark of the line manager: starts hvtel with N virtual lines
# (default 500) running an idle-waiting script (each waits for keys in its
# keys cell) with LOAD_DELAY 5, and reports
#   - start-up time: process start to the end of the load ("Run End.") and to
#     every line running its script,
#   - CPU use once all lines run (over 10 s),
#   - resident memory per line (against a run with one line).
# usage: bench/lines_scale.sh [BUILD_DIR] [LINES]
set -euo pipefail
BUILD=$(realpath "${1:-build}")
LINES=${2:-500}
HVTEL="$BUILD/hvtel"
[ -x "$HVTEL" ] || { echo "no $HVTEL: build the hvtel target first" >&2; exit 2; }
work=$(mktemp -d /tmp/hvtel_scale_XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT

printf 'k = "";\nPcGetKeys(k, 1, 0);\nOnSysQuit();\nreturn(0);\n' > "$work/idle.hvs"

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
0-$((n - 1)) = idle.hvs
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

run 1
sleep 2
base_rss=$(rss_kb "$pid")
stop

run "$LINES"
sleep 2
hz=$(getconf CLK_TCK)
c0=$(cpu_ticks "$pid"); w0=$(ms)
sleep 10
c1=$(cpu_ticks "$pid"); w1=$(ms)
rss=$(rss_kb "$pid")
threads=$(ls "/proc/$pid/task" | wc -l)
t_close0=$(ms)
stop
t_close=$(( $(ms) - t_close0 ))

cpu_pct=$(awk -v c="$((c1 - c0))" -v hz="$hz" -v w="$((w1 - w0))" 'BEGIN { printf "%.1f", c / hz * 100000 / w }')
per_line=$(awk -v a="$rss" -v b="$base_rss" -v n="$LINES" 'BEGIN { printf "%.1f", (a - b) / (n - 1) }')
echo "lines:                 $LINES (LOAD_DELAY 5, idle script waiting for keys)"
echo "load finished after:   ${t_loaded} ms"
echo "all lines running:     ${t_running} ms"
echo "CPU once running:      ${cpu_pct} % of one core (10 s)"
echo "threads:               ${threads}"
echo "resident memory:       ${rss} kB (1 line: ${base_rss} kB) -> ${per_line} kB per line"
echo "close (--quit):        ${t_close} ms"
