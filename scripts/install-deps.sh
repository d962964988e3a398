#!/usr/bin/env bash
# Installs the Debian packages that are missing for the given groups (build, test).
# apt-get update runs once, and only when something is missing. On a fresh machine another program
# (automatic updates after boot, another installation) often holds the package manager's locks at
# first: each apt-get step waits for them, saying so, for at most apt_lock_wait seconds.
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

apt_lock_wait=900

# apt-get waits for the dpkg lock itself (DPkg::Lock::Timeout) but not for the package lists' or
# the download folder's lock, so a step refused for a lock is tried again every 5 s until the bound.
apt_with_lock_wait() {
  local deadline=$((SECONDS + apt_lock_wait)) err rc said=0
  err=$(mktemp)
  while :; do
    rc=0
    apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" "$@" 2>"$err" || rc=$?
    if [ $rc -eq 0 ] || ! grep -q 'Could not get lock' "$err" || [ $SECONDS -ge $deadline ]; then
      cat "$err" >&2
      rm -f "$err"
      return $rc
    fi
    if [ $said -eq 0 ]; then
      echo "Waiting for the package manager's lock (up to ${apt_lock_wait} s): $(grep -m1 'Could not get lock' "$err" | sed 's/^E: //')"
      said=1
    fi
    sleep 5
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
  apt_with_lock_wait update -qq
  DEBIAN_FRONTEND=noninteractive apt_with_lock_wait install -y -qq --no-install-recommends "${missing[@]}"
fi
