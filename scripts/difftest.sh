#!/usr/bin/env bash
# Differential testing of generated programs: veltrin (interpreted and with
# every block compiled by the compiling tier, each with and without the
# translation passes) against qemu-riscv32. Builds what it needs in build/,
# then runs build/tests/difftest/veltrin_difftest with the arguments given,
# for example a long soak:
#   scripts/difftest.sh --seeds 10000
#   scripts/difftest.sh --seeds 2000 --first 500000 --size 600
# Every mismatch is printed with its seed and a shrunk program; the exit
# status is 1 when any program did not agree.
set -euo pipefail
cd "$(dirname "$0")/.."

# Guests and tests named: scripts/run.sh may have configured build/ without them.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELTRIN_GUESTS=ON -DVELTRIN_TESTS=ON >/dev/null
cmake --build build -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target veltrin veltrin_difftest_tool difftest_runtime
exec build/tests/difftest/veltrin_difftest "$@"
