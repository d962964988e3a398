#!/usr/bin/env bash
# Installs the Debian packages that are missing for the given groups (build, test).
# apt-get update runs once, and only when something is missing. On a fresh machine another program
# (automatic updates after boot, another installation) often holds the package manager's locks at
# first: the installation waits for them, saying so as soon as apt-get meets one, for at most
# VELTRIN_APT_LOCK_WAIT seconds (900 by default) from its start, whichever steps wait.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build)

wanted=()
for g in "${groups[@]}"; do
  while read -r line; do
    case "$line" in "$g:"*) wanted+=(${line#*:}) ;; esac
  done < "$here/packages.txt"
done

apt_lock_wait=${VELTRIN_APT_LOCK_WAIT:-900}
case "$apt_lock_wait" in
  '' | *[!0-9]*) echo "VELTRIN_APT_LOCK_WAIT must be a whole number of seconds" >&2; exit 2 ;;
esac
deadline=$((SECONDS + apt_lock_wait))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The waiting line goes to standard output from both of apt-get's streams.
exec 4>&1

seconds_left() {
  local left=$((deadline - SECONDS))
  echo $((left > 0 ? left : 0))
}

# Once per step: apt-get's own words for the lock and its holder, e.g. "Could not get lock
# /var/lib/dpkg/lock-frontend. It is held by process 812 (unattended-upgr)".
say_waiting() {
  mkdir "$work/said" 2>/dev/null || return 0
  echo "Waiting for the package manager's lock (up to $(seconds_left) s): ${1%...}" >&4
}

show_apt_line() {
  case "$1" in
    "Waiting for cache lock: "*) say_waiting "${1#Waiting for cache lock: }" ;;
    "E: Could not get lock "*) say_waiting "${1#E: }" ;;
    "E: Unable to lock directory "*) ;;
    *) printf '%s\n' "$1" ;;
  esac
}

# Passes apt-get's output on as it comes, with its lock waits said in one line of our own. While
# it waits for dpkg's locks, apt-get writes "Waiting for cache lock: …..." every second, each
# without its line end until the next: the first is said without waiting for that end.
show_apt_output() {
  local part line=""
  while :; do
    if IFS= read -r -t 0.5 part; then
      show_apt_line "$line$part"
      line=""
    elif [ $? -gt 128 ]; then
      line+=$part
      case "$line" in "Waiting for cache lock: "*...) say_waiting "${line#Waiting for cache lock: }" ;; esac
    else
      line+=$part
      [ -z "$line" ] || show_apt_line "$line"
      return 0
    fi
  done
}

# One apt-get step. apt-get waits for dpkg's locks itself (DPkg::Lock::Timeout), with what is left
# of the bound; it refuses at once for the package lists' and the download folder's locks, and the
# step is then tried again every 5 s while the bound lasts. apt-get runs under the C locale: the
# refusal is recognised by its English text. -q, not -qq: at -qq apt-get says nothing while it
# waits for dpkg's locks.
apt_step() {
  local rc left
  rm -rf "$work/said"
  while :; do
    rc=0
    { LC_ALL=C LANGUAGE= apt-get -q -o DPkg::Lock::Timeout="$(seconds_left)" "$@" 2>&1 1>&3 3>&- |
      tee "$work/errors" | show_apt_output >&2; } 3>&1 | show_apt_output || rc=$?
    if [ $rc -eq 0 ] || ! grep -q '^E: Could not get lock' "$work/errors"; then
      return $rc
    fi
    if [ "$(seconds_left)" -eq 0 ]; then
      grep -e '^E: Could not get lock' -e '^E: Unable to lock directory' "$work/errors" >&2
      return $rc
    fi
    left=$(seconds_left)
    sleep $((left < 5 ? left : 5))
  done
}

missing=()
for p in "${wanted[@]}"; do
  case "$p" in
    # A Node.js from another source (with its own npm) is as good as Debian's.
    nodejs|npm) command -v node >/dev/null && command -v npm >/dev/null && continue ;;
  esac
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_step update
  DEBIAN_FRONTEND=noninteractive apt_step install -y --no-install-recommends "${missing[@]}"
fi
