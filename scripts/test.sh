#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite. It ends with the normal build's
# ctest run: its summary ("N% tests passed, ..."), its times per label and in total, and after a
# failure the list of the tests that failed. The exit status is ctest's, or that of the first
# step that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test
jobs=$(nproc)

# The page tests' npm packages, installed again only when their lockfile changed.
page_lock=tests/page/package-lock.json
page_stamp=tests/page/node_modules/.installed-package-lock.json
if ! cmp -s "$page_lock" "$page_stamp"; then
  npm ci --prefix tests/page --no-audit --no-fund --loglevel=error >/dev/null
  cp "$page_lock" "$page_stamp"
fi

# The native tests once more under AddressSanitizer and UBSan.
if [ "${VELTRIN_SKIP_ASAN:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=asan >/dev/null
  cmake --build build-asan
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -j "$jobs" --output-on-failure -LE 'gui|page'
fi

# Turned on explicitly: a developer build may have left them off in the cache.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIN_BUILD_TESTS=ON -DVELTRIN_PAGE_TESTS=ON \
  -DVELTRIN_FUZZ=ON >/dev/null
cmake --build build
ctest --test-dir build -j "$jobs" --output-on-failure
