#!/bin/bash
# What a screen wait's comparisons cost: a guest that changes the screen in
# every slice, and a script that waits 5 s (of the deterministic clock) for a
# picture that never comes, against the same run waiting with `at`. Both
# counted by callgrind (instructions, repeatable whatever the machine does).
#   bash bench/screen_wait.sh [build folder]   (default build)
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$build/guest/screen_flood.bin" flood.bin
cp "$build/guest/input_echo.bin" black.bin
printf 'wait-serial "ready"\nscreenshot never.png\nexit 0\n' > shot.txt
"$build/veltrin" --noscreen --deterministic --script shot.txt black.bin > /dev/null
printf 'wait-screen never.png 5000\n' > wait.txt
printf 'at 5000\nexit 1\n' > at.txt
count() {
    valgrind --tool=callgrind --callgrind-out-file=out.$1 "$build/veltrin" --noscreen --deterministic \
        --script $1.txt flood.bin > /dev/null 2>&1 || true
    callgrind_annotate out.$1 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}
waiting=$(count wait)
plain=$(count at)
echo "wait-screen 5 s: $waiting instructions; at 5000: $plain instructions"
awk -v w="$waiting" -v p="$plain" 'BEGIN { printf "polling cost: %.2f %%\n", (w - p) * 100 / p }'
