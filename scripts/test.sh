#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite: the native tests under the
# sanitizers, then everything in the normal build, which runs even when the first run failed. It
# ends with the normal build's ctest run: its summary ("N% tests passed, ..."), its times per label
# and in total, and after a failure the list of the tests that failed (with, when a long wait for
# the machine's load was cut short, those that failed before it), followed by those that failed
# under the sanitizers. The exit status is that of the first ctest run that failed, or of
# the first other step that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test
# As many tests at once as there are processors, but no new one while the machine's load is at
# least that: beside other builds and test runs the suite waits rather than piling its work on a
# machine that is already busy, for a bounded time that it says (scripts/ctest-bounded.sh). Heavy
# tests say how many processors they take (PROCESSORS).

# The page tests' npm packages, installed again only when their lockfile changed.
page_lock=tests/page/package-lock.json
page_stamp=tests/page/node_modules/.installed-package-lock.json
if ! cmp -s "$page_lock" "$page_stamp"; then
  npm ci --prefix tests/page --no-audit --no-fund --loglevel=error >/dev/null
  cp "$page_lock" "$page_stamp"
fi

# The native tests once more under AddressSanitizer and UBSan.
asan_status=0
if [ "${VELTRIN_SKIP_ASAN:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=asan >/dev/null
  cmake --build build-asan
  ASAN_OPTIONS=detect_leaks=1 scripts/ctest-bounded.sh --test-dir build-asan --output-on-failure \
    -LE 'gui|page' || asan_status=$?
fi

# Turned on explicitly: a developer build may have left them off in the cache.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIN_BUILD_TESTS=ON -DVELTRIN_PAGE_TESTS=ON \
  -DVELTRIN_FUZZ=ON >/dev/null
cmake --build build
status=0
scripts/ctest-bounded.sh --test-dir build --output-on-failure || status=$?
if [ "$asan_status" != 0 ]; then
  echo "Under the sanitizers (build-asan), these tests failed:"
  sed 's/^[0-9]*:/\t/' build-asan/Testing/Temporary/LastTestsFailed.log 2>/dev/null || true
  status=$asan_status
fi
exit "$status"
