#!/usr/bin/env bash
# Builds the project in build/ (Release) and runs every test. Then builds
# build-sanitize/ with the address and undefined-behaviour sanitizers and the
# fuzz targets, runs every test again there, and each fuzz target for
# VELTRIN_FUZZ_SECONDS seconds (default 30; scripts/fuzz.sh runs longer).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))

# Guests and tests named: scripts/run.sh may have configured build/ without them.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELTRIN_GUESTS=ON -DVELTRIN_TESTS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIN_FUZZ=ON \
  -DVELTRIN_FUZZ_SECONDS="${VELTRIN_FUZZ_SECONDS:-30}"
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure --label-exclude fuzz -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure --label-regex fuzz -j"$jobs"
