#!/usr/bin/env bash
# scripts/run.sh called from another folder: a relative image and --disk are
# the caller's, the demo runs as veltrin --demo, and only the light install
# is asked for. run.sh runs in a copy of the scripts folder whose build/
# holds this build's veltrin and demo, with stand-ins for the install and
# for cmake (this build is already made), so nothing is rebuilt.
#
#   run_script_test.sh <source dir> <build dir>
set -euo pipefail
source=$1
build=$(cd "$2" && pwd)
tmp=$(mktemp -d -t veltrin-run-script-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$tmp/root
mkdir -p "$root/scripts" "$root/build/share/veltrin" "$tmp/bin" "$tmp/caller/sub"
cp "$source/scripts/run.sh" "$root/scripts/"
printf '#!/bin/sh\necho "$@" >>"%s/install-deps.args"\n' "$tmp" >"$root/scripts/install-deps.sh"
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/cmake"
chmod +x "$tmp/bin/cmake"
cp "$build/veltrin" "$root/build/veltrin"
cp "$build/share/veltrin/demo.bin" "$root/build/share/veltrin/demo.bin"

# The hello guest: prints a line and exits through semihosting.
cp "$build/guest/hello.bin" "$tmp/caller/sub/my.bin"
truncate -s 64K "$tmp/caller/sub/my.img"
out=$(cd "$tmp/caller" && PATH=$tmp/bin:$PATH bash "$root/scripts/run.sh" --noscreen --disk sub/my.img sub/my.bin 2>&1 </dev/null)
[[ -f $tmp/caller/sub/my.bin.elf ]] || fail "the wrapper is not beside the caller's image: $out"
grep -q '^hello$' <<<"$out" || fail "own image did not run: $out"

# run.sh with these options and no image: the demo, until its ready line.
run_demo() {
  : >"$tmp/demo.out"
  # run.sh ends in exec, so the process started here becomes the emulator.
  (cd "$tmp/caller" && DISPLAY= WAYLAND_DISPLAY= XDG_DATA_HOME=$tmp/data PATH=$tmp/bin:$PATH \
    exec bash "$root/scripts/run.sh" "$@" >"$tmp/demo.out" 2>"$tmp/demo.err" </dev/null) &
  local pid=$!
  for ((i = 0; i < 300; i++)); do
    grep -q '^ready$' "$tmp/demo.out" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -INT $pid 2>/dev/null || true
  wait $pid || true
  grep -q '^ready$' "$tmp/demo.out" || fail "demo ($*) did not get ready: $(cat "$tmp/demo.out" "$tmp/demo.err")"
}

# No image: the demo, headless without a display, its disk in the data folder.
run_demo
grep -q 'no display: running headless' "$tmp/demo.err" || fail "no headless note: $(cat "$tmp/demo.err")"
[[ -f $tmp/data/veltrin/demo-disk.img ]] || fail "the demo's disk is not in the data folder"

# Every option's value is the option's, not a boot image.
printf 'wait-serial "ready"\n' >"$tmp/caller/s.txt"
run_demo --noscreen --scale 2 --script s.txt --trace t.txt --trace-count 5 --jit off --base 1000
[[ $(wc -l <"$tmp/caller/t.txt") -eq 5 ]] || fail "--trace-count 5 not taken: $(cat "$tmp/caller/t.txt")"
run_demo --noscreen --gdb 0
grep -q '^gdb: listening on 127.0.0.1:' "$tmp/demo.err" || fail "--gdb 0 not taken: $(cat "$tmp/demo.err")"

[[ $(sort -u "$tmp/install-deps.args") == run ]] || fail "run.sh asked for: $(cat "$tmp/install-deps.args")"
echo "run.sh test passed"
