#!/usr/bin/env bash
# cmake --install into a temporary prefix, then what the installed files do:
# the man page renders, the installed veltrin boots the installed demo
# (also after the prefix has moved), and the guest template builds with the
# installed files alone and runs on the installed veltrin.
#
#   install_test.sh <build dir> [template]
set -euo pipefail
build=$1
tmp=$(mktemp -d -t veltrin-install-XXXXXX)
trap 'chmod -R u+w "$tmp"; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/veltrin share/veltrin/demo.bin share/man/man1/veltrin.1 share/doc/veltrin/guests.md \
         share/veltrin/guest/{crt0.S,veltrin.c,veltrin.h,veltrin.ld,guest.mk,sd.c,sd.h,check_image.cmake} \
         share/veltrin/guest/template/{Makefile,main.c}; do
  [[ -f $prefix/$f ]] || fail "not installed: $f"
done

# The man page renders without a warning from the formatter.
page=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/veltrin.1" 2>"$tmp/man.err")
[[ ! -s $tmp/man.err ]] || fail "man page warnings: $(cat "$tmp/man.err")"
grep -q 'veltrin - emulator of a small 32-bit RISC-V computer' <<<"$page" || fail "man page has no NAME line"
grep -q -- '--demo' <<<"$page" || fail "man page does not name --demo"

# The command prefix that runs a program with the prefix read-only, as a
# system-wide install is. Root does not heed permissions, so where it may,
# the prefix is mounted read-only in a mount namespace of the program's own.
readonly_prefix() {
  readonly_run=()
  if unshare -m true 2>/dev/null; then
    readonly_run=(unshare -m sh -c 'mount --bind -o ro "$0" "$0" && exec "$@"' "$prefix")
  fi
}
readonly_prefix
chmod -R a-w "$prefix"
"${readonly_run[@]}" touch "$prefix/probe" 2>/dev/null && enforced=false || enforced=true
rm -f "$prefix/probe"

# Boots the installed demo headless until its ready line, its prefix read-only.
boot_demo() {
  local veltrin=$1 out=$tmp/demo.out
  : >"$out"
  DISPLAY= WAYLAND_DISPLAY= XDG_DATA_HOME=$tmp/data "${readonly_run[@]}" "$veltrin" --demo \
    >"$out" 2>"$tmp/demo.err" </dev/null &
  local pid=$! waited=0
  until grep -q '^ready$' "$out" || ((waited >= 300)); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
    waited=$((waited + 1))
  done
  # A background job of a script starts with SIGINT ignored; SIGTERM ends
  # the run the same way and is never ignored.
  kill -TERM $pid 2>/dev/null || true
  wait $pid || true
  grep -q '^ready$' "$out" || fail "installed demo did not get ready: $(cat "$out" "$tmp/demo.err")"
}
# Nothing is written under the prefix even where the program could write
# there (root, a prefix whose folders are writable).
chmod -R u+w "$prefix"
saved_run=("${readonly_run[@]}")
readonly_run=()
touch "$tmp/before"
boot_demo "$prefix/bin/veltrin"
[[ -z $(find "$prefix" -newer "$tmp/before") ]] || fail "the demo wrote into its writable prefix: $(find "$prefix" -newer "$tmp/before")"
chmod -R a-w "$prefix"
readonly_run=("${saved_run[@]}")
rm -rf "$tmp/data"

touch "$tmp/before"
boot_demo "$prefix/bin/veltrin"
if $enforced; then
  [[ -z $(find "$prefix" -newer "$tmp/before") ]] || fail "the demo wrote into its prefix: $(find "$prefix" -newer "$tmp/before")"
else
  echo "note: this machine cannot make the prefix read-only for root; the demo ran from a writable one" >&2
fi
[[ $(stat -c %s "$tmp/data/veltrin/demo-disk.img") -eq $((8 << 20)) ]] || fail "demo disk is not 8 MiB"
grep -q "made the demo's disk image $tmp/data/veltrin/demo-disk.img" "$tmp/demo.err" || fail "first run did not say it made the disk"

# The prefix may move: the program finds its demo from where it lies.
chmod -R u+w "$prefix"
mv "$prefix" "$tmp/moved"
prefix=$tmp/moved
chmod -R a-w "$prefix"
readonly_prefix
boot_demo "$prefix/bin/veltrin"

[[ ${2:-} == template ]] || exit 0
# The template, built outside any tree with the installed files and the
# installed veltrin on PATH, as docs/guests.md tells.
cp -r "$prefix/share/veltrin/guest/template" "$tmp/hello"
PATH=$prefix/bin:$PATH make -C "$tmp/hello" >"$tmp/make.log" 2>&1 || fail "template build: $(cat "$tmp/make.log")"
truncate -s 1M "$tmp/hello/disk.img"
out=$(cd "$tmp/hello" && "$prefix/bin/veltrin" --noscreen --disk disk.img hello.bin </dev/null)
[[ $out == $'hello from a guest\nsaved block 1' ]] || fail "template output: $out"
block=$(dd if="$tmp/hello/disk.img" bs=512 skip=1 count=1 status=none | tr -d '\0')
[[ $block == 'saved by hello: 0 key bytes' ]] || fail "block 1 holds: $block"
# The optimisation the program was built with, as its debugging information records it.
producer() { riscv64-unknown-elf-readelf --debug-dump=info "$tmp/hello/hello.elf" | grep -m1 -o -- ' -O[0-9s]' | tr -d ' '; }
[[ $(producer) == -O2 ]] || fail "the template builds with $(producer), not -O2"
PATH=$prefix/bin:$PATH make -C "$tmp/hello" clean >/dev/null
PATH=$prefix/bin:$PATH make -C "$tmp/hello" DEBUG=1 >"$tmp/make.log" 2>&1 || fail "template DEBUG=1 build: $(cat "$tmp/make.log")"
[[ $(producer) == -O0 ]] || fail "make DEBUG=1 builds with $(producer), not -O0"
echo "install test passed"
