#!/bin/sh
# Starts the real launcher again and again on a private display and session bus with a tray host
# present, and stops at the first start that does not show its window and its tray icon.
#
#   scripts/start_loop.sh [COUNT] [BUILD_DIR]     (defaults: 200, build)
#
# Each round starts it twice: once plainly, once with its tray thread's type registration slowed
# (the display test Startup.ShowsTheWindowAndTrayIcon). Run it beside a load to see start-up races.
set -eu
count=${1:-200}
build=${2:-build}
exec dbus-run-session -- xvfb-run -a -s "-noreset -screen 0 1280x1024x24" \
    "$build/tests/gui/test_gui" --gtest_filter=Startup.ShowsTheWindowAndTrayIcon \
    --gtest_repeat="$count" --gtest_break_on_failure --gtest_brief=1
