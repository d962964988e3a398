#!/usr/bin/env bash
# Installs what is missing, builds and runs the launcher. Without a display it runs under Xvfb
# and keeps a screenshot of the screen in build/screenshot.png, taken once the page is drawn.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
# Only the launcher: the test programs need packages that only the test command installs.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIN_BUILD_TESTS=OFF >/dev/null
cmake --build build --target veltrin-launcher

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/veltrin-launcher
fi

echo "No display: running under Xvfb; the screenshot goes to build/screenshot.png once the page is drawn"
exec scripts/screenshot-under-xvfb.sh build/screenshot.png build/veltrin-launcher
