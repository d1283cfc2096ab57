#!/usr/bin/env bash
# service_install_test.sh BUILD_DIR HVTEL [tree|unit]: "cmake --install" into
# a scratch prefix, then
#   tree: the program and tools, the manual page, the demo home directory (it
#         compiles), the systemd unit naming that prefix, the service user;
#   unit: systemd-analyze verify on the unit (exit 77, a skip, when systemd
#         is not installed: the tree check still reads the unit's lines);
#   run:  the unit's own command lines as systemd would run them, on a
#         scratch home directory in place of /var/lib/hvtel/%i (there is no
#         systemd as process 1 in a container): ExecStart serves, a second
#         start ends with a status of RestartPreventExitStatus=, ExecReload
#         and ExecStop answer 0 and the server ends with 0 (no restart).
set -euo pipefail
build=$(realpath "$1")
built_hvtel=$(realpath "$2")
mode=${3:-tree}
prefix=$(mktemp -d /tmp/hvtel_install_XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2> /dev/null; then kill -9 "$server"; fi
  rm -rf "$prefix"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

if [ "$mode" = unit ] && ! command -v systemd-analyze > /dev/null; then
  echo "SKIP: systemd-analyze is not installed (package systemd); the unit is checked by its lines only"
  exit 77
fi
cmake --install "$build" --prefix "$prefix" > "$prefix/install.log" 2>&1 || {
  cat "$prefix/install.log"
  fail "cmake --install"
}
rm -f "$prefix/install.log"
unit="$prefix/lib/systemd/system/hvtel@.service"

if [ "$mode" = unit ]; then
  # An instance of the template, as systemctl would start it. Its user and
  # directory belong to the machine it is installed on; the unit's own faults
  # (unknown keys, bad values, a missing program) are what counts.
  verify_dir="$prefix/verify"
  mkdir "$verify_dir"
  cp "$unit" "$verify_dir/hvtel@demo.service"
  out=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$verify_dir/hvtel@demo.service" 2>&1) || {
    echo "$out"
    fail "systemd-analyze verify"
  }
  if grep -iE "unknown|invalid|failed|not executable|ignoring" <<< "$out"; then
    fail "systemd-analyze verify complains"
  fi
  echo "service_install_test unit: passed"
  exit 0
fi

if [ "$mode" = run ]; then
  home="$prefix/var/lib/hvtel/demo"
  mkdir -p "$home"
  printf 'VIR_LINES_NUM = 2\nLANGUAGE_TYPE = EN\nIS_WRITE_LOG = 2\nLOAD_DELAY = 5\n0-1 = idle.hvs\n' > "$home/HvTelRun.cfg"
  printf 'k = "";\nPcGetKeys(k, 1, 0);\n' > "$home/idle.hvs"
  # KEY=command of the unit, for the instance "demo" in the scratch tree.
  command_of() {
    local line
    line=$(grep -m1 "^$1=" "$unit") || fail "the unit has no $1="
    line=${line#"$1="}
    line=${line#-}  # "-": a failure is not the unit's
    line=${line//\/var\/lib\/hvtel\/%i/$home}
    grep -q '%' <<< "$line" && fail "$1 keeps a specifier: $line"
    echo "$line"
  }
  read -r -a exec_start <<< "$(command_of ExecStart)"
  read -r -a exec_reload <<< "$(command_of ExecReload)"
  read -r -a exec_stop <<< "$(command_of ExecStop)"
  [ "${exec_start[0]}" = "$prefix/bin/hvtel" ] || fail "ExecStart runs ${exec_start[0]}"
  prevent=$(sed -n 's/^RestartPreventExitStatus=//p' "$unit")

  (cd "$home" && exec "${exec_start[@]}") > "$prefix/out.txt" 2>&1 < /dev/null &
  server=$!
  for _ in $(seq 100); do
    grep -q "Run End." "$home/RawLog.txt" 2> /dev/null && break
    kill -0 "$server" 2> /dev/null || { cat "$prefix/out.txt"; fail "ExecStart ended"; }
    sleep 0.1
  done
  grep -q "Run End." "$home/RawLog.txt" || fail "the server did not load its lines"
  # A second start in the same directory (a restart while the first runs)
  # ends with a status that systemd does not restart on.
  set +e
  (cd "$home" && "${exec_start[@]}") > "$prefix/second.txt" 2>&1 < /dev/null
  rc=$?
  set -e
  grep -qw -- "$rc" <<< "$prevent" || fail "a second server ended with $rc, not one of '$prevent'"
  "${exec_reload[@]}" || fail "ExecReload answered $?"
  "${exec_stop[@]}" || fail "ExecStop answered $?"
  set +e
  wait "$server"
  rc=$?
  set -e
  server=""
  [ "$rc" = 0 ] || { cat "$prefix/out.txt"; fail "the server ended with $rc after ExecStop (Restart=on-failure would restart it)"; }
  grep -q "Close Ok." "$home/RawLog.txt" || fail "no ordered close in RawLog.txt"
  echo "service_install_test run: passed"
  exit 0
fi

for f in bin/hvtel bin/hvprotect bin/hvmon bin/hvvoclib bin/make-voclib bin/make-faxdata share/hvtel/demo/make-prompts share/hvtel/demo/make-directory; do
  [ -x "$prefix/$f" ] || fail "$f is missing or not executable"
done
for f in share/man/man1/hvtel.1.gz lib/systemd/system/hvtel@.service lib/sysusers.d/hvtel.conf \
         share/hvtel/demo/HvTelRun.cfg share/hvtel/demo/ivr_menu.hvs share/hvtel/demo/ivr_common.inc \
         share/hvtel/demo/directory.db share/hvtel/demo/prompts/en/welcome.wav \
         share/hvtel/demo/prompts/zh/welcome.wav share/hvtel/demo/boards/Boards.cfg \
         share/hvtel/demo/news_zh.txt share/hvtel/demo/voclib/HvVocLib.dat share/hvtel/demo/fax/huffman.cod \
         share/hvtel/demo/fax/hzk16 \
         share/doc/hvtel/README.md; do
  [ -s "$prefix/$f" ] || fail "$f is missing or empty"
done
# Nothing of the build itself: no tests, benchmarks or libraries.
extra=$(find "$prefix" -name 'test_*' -o -name 'bench_*' -o -name '*.a' -o -name 'monitor_driver')
[ -z "$extra" ] || fail "build files installed: $extra"

[ "$("$prefix/bin/hvtel" --version)" = "$("$built_hvtel" --version)" ] || fail "installed --version differs"
# The manual page is the --help text.
man=$(gzip -dc "$prefix/share/man/man1/hvtel.1.gz")
grep -q '^\.TH HVTEL "1"' <<< "$man" || fail "manual page header"
for word in METRICS_BIND LOG_JOURNAL "another server runs in DIR"; do
  grep -q -- "$word" <<< "$man" || fail "manual page lacks '$word'"
done
# It renders without a warning of the formatter, with its sections.
if command -v groff > /dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z <<< "$man" 2>&1)
  [ -z "$warnings" ] || fail "the manual page does not render cleanly: $warnings"
  text=$(groff -man -Tutf8 -P-c -P-b -P-u <<< "$man" 2> /dev/null)
  for heading in NAME SYNOPSIS DESCRIPTION FILES; do
    grep -qx -- "$heading" <<< "$text" || fail "the rendered manual page has no $heading section"
  done
fi

# The demo is a home directory that compiles as it is.
home="$prefix/home"
cp -r "$prefix/share/hvtel/demo" "$home"
(cd "$home" && "$prefix/bin/hvtel" check ./*.hvs) > /dev/null || fail "the installed demo does not compile"
# The board demo's links reach the demo's scripts and data.
(cd "$home/boards" && "$prefix/bin/hvtel" check ./*.hvs) > /dev/null || fail "the installed board demo does not compile"
for f in prompts/en/welcome.wav voclib/HvVocLib.dat directory.db news_zh.txt; do
  [ -s "$home/boards/$f" ] || fail "the board demo's $f does not lead to the demo's"
done

for line in "ExecStart=$prefix/bin/hvtel --headless --home /var/lib/hvtel/%i" \
            "ExecStop=-$prefix/bin/hvtel --quit --home /var/lib/hvtel/%i" \
            "User=hvtel" "Restart=on-failure" "NoNewPrivileges=yes" "ProtectSystem=strict" "PrivateTmp=yes"; do
  grep -qxF -- "$line" "$unit" || fail "the unit lacks '$line'"
done
# Options that would close the sound cards and boards stay out.
if grep -qE '^(PrivateDevices|DevicePolicy|DeviceAllow|ProtectClock)=' "$unit"; then fail "the unit closes /dev"; fi
grep -qx 'u hvtel - "hvtel telephony server" /var/lib/hvtel' "$prefix/lib/sysusers.d/hvtel.conf" ||
  fail "sysusers.d entry"

echo "service_install_test tree: passed"
