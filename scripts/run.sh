#!/usr/bin/env bash
# Builds the emulator and starts it.
#
#   bash scripts/run.sh [options]            the demo system (guest/demo)
#   bash scripts/run.sh [options] <image>    a boot image of your own
#
# Installs only what building and running need (scripts/install-deps.sh run).
# Options go to build/veltrin (see the README); a relative image or --disk is
# taken from the folder the script is called from. The demo runs as
# `veltrin --demo`: its disk image of 8 MiB is made on the first run at
# ${XDG_DATA_HOME:-~/.local/share}/veltrin/demo-disk.img unless --disk names
# another one. The demo image is built from guest/demo when the RISC-V cross
# tool chain is installed, and taken from the committed guest/demo/demo.bin
# otherwise. Without a display ($DISPLAY or $WAYLAND_DISPLAY) the run is
# headless (--noscreen): the guest's serial output appears on the terminal,
# and Ctrl+C ends the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh" run
# A machine with the full install (scripts/install-deps.sh) builds the guests
# and the tests too, so that this build directory serves scripts/test.sh as well.
has() { command -v "$1" >/dev/null; }
guests=OFF
has riscv64-unknown-elf-gcc && has qemu-riscv32 && guests=ON
tests=OFF
[[ -e /usr/include/gtest/gtest.h && -e /usr/include/X11/Xlib.h ]] && tests=ON
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DVELTRIN_GUESTS=$guests -DVELTRIN_TESTS=$tests >/dev/null
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
cmake --build "$root/build" -j"$jobs" --target veltrin

# The options that take a value, as the program's own usage text lists them:
# a label such as "--disk <file>" or "-x, --long <n>" ends two spaces before
# its help, and a value follows the names.
declare -A takes_value=()
while read -r name; do
  takes_value[$name]=1
done < <("$root/build/veltrin" --help | sed -n 's/^  \(-[^ ,]*\(, -[^ ,]*\)*\) [^ ].*/\1/p' | sed 's/, /\n/g')

image=""
noscreen_given=false
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  arg=${args[i]}
  if [[ -n ${takes_value[$arg]:-} ]]; then
    i=$((i + 1))
    continue
  fi
  case "$arg" in
    --noscreen) noscreen_given=true ;;
    -*) ;;
    *) image=$arg ;;
  esac
done

options=()
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]] && ! $noscreen_given; then
  echo "no display: running headless, Ctrl+C ends the run" >&2
  options+=(--noscreen)
fi

if [[ -n $image ]]; then
  exec "$root/build/veltrin" "${options[@]}" "$@"
fi
cmake --build "$root/build" -j"$jobs" --target demo_image
exec "$root/build/veltrin" --demo "${options[@]}" "$@"
