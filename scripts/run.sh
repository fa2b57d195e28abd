#!/usr/bin/env bash
# Builds the emulator and starts it.
#
#   bash scripts/run.sh [options]            the demo system (guest/demo)
#   bash scripts/run.sh [options] <image>    a boot image of your own
#
# Options go to build/veltrin (see the README). The demo keeps its text on a
# disk image of 8 MiB, made on the first run:
#   $VELTRIN_DEMO_DISK, by default ${XDG_DATA_HOME:-~/.local/share}/veltrin/demo-disk.img
# unless --disk names another one. Without a display ($DISPLAY or
# $WAYLAND_DISPLAY) the run is headless (--noscreen): the guest's serial
# output appears on the terminal, and Ctrl+C ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."

image=""
disk_given=false
noscreen_given=false
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --disk) disk_given=true; i=$((i + 1)) ;;
    --base) i=$((i + 1)) ;;
    --noscreen) noscreen_given=true ;;
    -*) ;;
    *) image=${args[i]} ;;
  esac
done

options=()
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]] && ! $noscreen_given; then
  echo "no display: running headless, Ctrl+C ends the run" >&2
  options+=(--noscreen)
fi

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELTRIN_GUESTS=ON >/dev/null
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
if [[ -n $image ]]; then
  cmake --build build -j"$jobs" --target veltrin
  exec build/veltrin "${options[@]}" "$@"
fi

cmake --build build -j"$jobs" --target veltrin guest_demo
if ! $disk_given; then
  disk=${VELTRIN_DEMO_DISK:-${XDG_DATA_HOME:-$HOME/.local/share}/veltrin/demo-disk.img}
  if [[ ! -e $disk ]]; then
    mkdir -p "$(dirname "$disk")"
    truncate -s 8M "$disk"
    echo "made the demo's disk image $disk" >&2
  fi
  options+=(--disk "$disk")
fi
exec build/veltrin "${options[@]}" "$@" build/guest/demo.bin
