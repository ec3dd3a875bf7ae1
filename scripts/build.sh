#!/usr/bin/env bash
# Builds the page and the native side into build/. Arguments go to the configure step
# (the test command passes -DTAVREL_TESTS=OFF).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake -S . -B build -G Ninja -Wno-dev "$@" >/dev/null
cmake --build build -j"$(nproc)"
