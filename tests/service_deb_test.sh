#!/usr/bin/env bash
# service_deb_test.sh BUILD_DIR: builds the Debian package with CPack into a
# scratch directory and reads it back with dpkg-deb: the control data (name,
# version, the dependencies dpkg-shlibdeps found, the maintainer scripts)
# and the files, with the unit naming /usr/bin/hvtel; apt resolves its
# dependencies on this machine (a simulated install: nothing is changed).
set -euo pipefail
build=$(realpath "$1")
out=$(mktemp -d /tmp/hvtel_deb_XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed (tools/install-deps)"; exit 77; }
done

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" > "$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"
  fail "cpack"
}
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$(ls "$out"/hvtel_"$version"_*.deb 2> /dev/null | head -1)
[ -n "$deb" ] || { ls "$out"; fail "no hvtel_${version}_ARCH.deb"; }

info=$(dpkg-deb -I "$deb")
field() { sed -n "s/^ $1: //p" <<< "$info"; }
[ "$(field Package)" = hvtel ] || fail "package name: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture: $(field Architecture)"
depends=$(field Depends)
# What the program links (found by dpkg-shlibdeps) and what it needs besides.
for dep in libc6 libstdc++6 libqt6widgets6 libasound2 libespeak-ng1 libsamplerate0 libpcre2-8-0 libssl3 \
           libodbc2 espeak-ng-data; do
  sed 's/, /\n/g; s/ ([^)]*)//g' <<< "$depends" | grep -qxF -- "$dep" || fail "Depends lacks $dep: $depends"
done
grep -q "libmariadb3" <<< "$(field Recommends)" || fail "Recommends lacks libmariadb3: $(field Recommends)"
for script in postinst prerm postrm; do
  grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " <<< "$info" || fail "no executable $script in: $info"
done

files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/hvtel ./usr/bin/hvprotect ./usr/bin/hvmon ./usr/share/man/man1/hvtel.1.gz \
         ./usr/lib/systemd/system/hvtel@.service ./usr/lib/sysusers.d/hvtel.conf \
         ./usr/share/hvtel/demo/HvTelRun.cfg ./usr/share/hvtel/demo/prompts/en/welcome.wav \
         ./usr/share/hvtel/demo/voclib/HvVocLib.dat ./usr/bin/make-voclib; do
  grep -qxF -- "$f" <<< "$files" || fail "the package lacks $f"
done
if grep -q "^./usr/local" <<< "$files"; then fail "files under /usr/local"; fi
if command -v apt-get > /dev/null; then
  sim=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1) || {
    echo "$sim"
    fail "apt cannot install the package here"
  }
  grep -q "^Inst hvtel " <<< "$sim" || fail "apt would not install hvtel: $sim"
fi

dpkg-deb -x "$deb" "$out/root"
grep -qxF "ExecStart=/usr/bin/hvtel --headless --home /var/lib/hvtel/%i" \
  "$out/root/usr/lib/systemd/system/hvtel@.service" || fail "the packaged unit does not run /usr/bin/hvtel"
file "$out/root/usr/bin/hvtel" | grep -q ", stripped" || fail "the packaged program is not stripped"
[ "$("$out/root/usr/bin/hvtel" --version)" = "$("$build/hvtel" --version)" ] || fail "packaged --version"
echo "service_deb_test: passed"
