#!/usr/bin/env bash
# Installs the Debian packages that are missing for the given groups (build, test).
# apt-get update runs once, and only when something is missing.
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
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
