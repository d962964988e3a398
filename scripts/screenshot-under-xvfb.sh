#!/usr/bin/env bash
# Runs the launcher under an X server and a session bus of its own, saves a screenshot of the
# screen once its page is drawn, and ends it.
#
#   scripts/screenshot-under-xvfb.sh SCREENSHOT LAUNCHER [ARGUMENT...]
#
# The page is drawn when the launcher has said so in its log ("The page is drawn": its page has
# loaded and the engine has drawn a frame of it since) and the screen shows it: the window is not
# one flat colour, as it is before the engine's first frame, and two looks half a second apart see
# the same picture. That is waited for at most VELTRIN_SCREENSHOT_WAIT seconds (60 by default);
# past it, what the screen shows is saved all the same, the script says what was missing, and it
# ends with status 1.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 SCREENSHOT LAUNCHER [ARGUMENT...]" >&2; exit 2; }
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" --inside "$@"
fi
shift
shot=$1
shift

bound=${VELTRIN_SCREENSHOT_WAIT:-60}
case "$bound" in
  '' | *[!0-9]*) echo "VELTRIN_SCREENSHOT_WAIT must be a whole number of seconds" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/launcher.log
: >"$log"

# The launcher's output is shown as it comes and kept for the look for its line.
"$@" > >(tee "$log") 2>&1 &
launcher=$!

end_launcher() {
  kill "$launcher" 2>/dev/null || true
  wait "$launcher" || true
}

# Whether the picture is more than one flat colour once the black around the window is cut off.
shows_more_than_one_colour() {
  local spread
  spread=$(convert "$1" -trim +repage -format '%[fx:standard_deviation]' info: 2>/dev/null) || return 1
  awk -v spread="$spread" 'BEGIN { exit !(spread > 0) }'
}

deadline=$((SECONDS + bound))
missing="the launcher did not say that its page was drawn"
last_look=
drawn=0
while :; do
  if ! kill -0 "$launcher" 2>/dev/null; then
    status=0
    wait "$launcher" || status=$?
    echo "The launcher ended (status $status) before its page was drawn; no screenshot was taken" >&2
    exit 1
  fi
  if grep -q "The page is drawn" "$log"; then
    import -window root "$work/look.png"
    if ! shows_more_than_one_colour "$work/look.png"; then
      missing="the screen showed no more than one flat colour"
      last_look=
    else
      look=$(identify -format '%#' "$work/look.png")
      if [ "$look" = "$last_look" ]; then
        drawn=1
        break
      fi
      missing="the page was still changing"
      last_look=$look
    fi
  fi
  [ $SECONDS -lt $deadline ] || break
  sleep 0.5
done

if [ $drawn -eq 1 ]; then
  mv "$work/look.png" "$shot"
  echo "Screenshot: $shot"
  end_launcher
  exit 0
fi
import -window root "$shot"
echo "The page was not drawn within $bound s ($missing); the screenshot shows the screen as it was then: $shot" >&2
end_launcher
exit 1
