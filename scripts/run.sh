#!/usr/bin/env bash
# Builds the emulator and starts it; extra arguments go to build/veltrin.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target veltrin
exec build/veltrin "$@"
