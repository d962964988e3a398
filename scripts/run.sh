#!/usr/bin/env bash
# Installs what is missing, builds and runs the launcher. Without a display it runs under Xvfb
# and keeps a screenshot of the screen in build/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
# Only the launcher: the test programs need packages that only the test command installs.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIN_BUILD_TESTS=OFF >/dev/null
cmake --build build --target veltrin-launcher

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/veltrin-launcher
fi

echo "No display: running under Xvfb; the screenshot goes to build/screenshot.png"
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
  build/veltrin-launcher & launcher=$!
  sleep "${VELTRIN_SCREENSHOT_DELAY:-5}"
  if kill -0 "$launcher" 2>/dev/null; then
    import -window root build/screenshot.png && echo "Screenshot: build/screenshot.png"
    kill "$launcher"; wait "$launcher" || true
  else
    wait "$launcher"
  fi'
