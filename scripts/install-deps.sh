#!/usr/bin/env bash
# Installs the Debian packages veltrin needs, and the npm packages the
# page's tests drive Chromium with (npm ci in web/).
#
#   bash scripts/install-deps.sh        everything: building, testing and benchmarking
#   bash scripts/install-deps.sh run    only what building and running the emulator need
#
# Safe to run again: it asks apt only about packages that are missing.
set -euo pipefail

run_packages=(clang cmake make libsdl2-dev libpng-dev libasmjit-dev)
# The tests, the guest programs (the RISC-V cross tool chain and picolibc),
# their oracles and the benchmarks.
test_packages=(
  libx11-dev googletest libgtest-dev libclang-rt-14-dev
  gcc-riscv64-unknown-elf binutils-riscv64-unknown-elf picolibc-riscv64-unknown-elf
  qemu-user xvfb xauth xdotool imagemagick libxml2-utils x11-apps libgl1-mesa-dri hyperfine xz-utils
  python3 time xclip sysstat man-db evilwm gdb-multiarch
  emscripten binaryen chromium
)
# Node and npm from Debian unless a Node is there already.
command -v node > /dev/null || test_packages+=(nodejs)
command -v npm > /dev/null || test_packages+=(npm)

case ${1:-all} in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|all]" >&2; exit 1 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ $status == ii* ]] || missing+=("$p")
done

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "installing: ${missing[*]}" >&2
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# puppeteer-core, as web/package-lock.json pins it, once per change of the lock.
web=$(dirname "$0")/../web
if [[ ${1:-all} == all && ! ( $web/node_modules/.package-lock.json -nt $web/package-lock.json ) ]]; then
  npm ci --prefix "$web" --no-audit --no-fund
fi
