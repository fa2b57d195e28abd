#!/usr/bin/env bash
# Runs the fuzz targets for longer than the test suite does.
#
#   bash scripts/fuzz.sh [seconds] [target ...]
#
# seconds: per target (default 600); targets: elf, execute, sd, screen, gdb
# (default all, run one after another). Builds build-sanitize with the
# fuzzers first. Each target keeps its corpus in
# build-sanitize/tests/fuzz/corpus/<target>, so later runs go on from it; a
# crash leaves its input as build-sanitize/tests/fuzz/artifacts/<target>-crash-<hash>.
# Run a crash input again, with the board's output shown, by
#   build-sanitize/tests/fuzz/fuzz_<target> <crash file>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(elf execute sd screen gdb)

jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIN_SANITIZE=ON -DVELTRIN_FUZZ=ON >/dev/null
cmake --build build-sanitize -j"$jobs" >/dev/null

dir=build-sanitize/tests/fuzz
status=0
for t in "${targets[@]}"; do
  echo "fuzz_$t: $seconds s" >&2
  "$dir/fuzz_$t" -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$t-" "$dir/corpus/$t" "$dir/seeds/$t" || status=1
done
exit $status
