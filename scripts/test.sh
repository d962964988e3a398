#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite. The last line printed is
# ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test
jobs=$(nproc)

# The native tests once more under AddressSanitizer and UBSan.
if [ "${VELTRIN_SKIP_ASAN:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=asan >/dev/null
  cmake --build build-asan
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -j "$jobs" --output-on-failure -LE gui
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
ctest --test-dir build -j "$jobs" --output-on-failure
