#!/usr/bin/env bash
# Builds the project in build/ (Release) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))"
ctest --test-dir build --output-on-failure
