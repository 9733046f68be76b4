#!/usr/bin/env bash
# Installs what is missing for building and running (`setup.sh run`) or also for testing
# (`setup.sh test`): Debian packages listed in scripts/apt/build*.txt and run*.txt (and
# test*.txt), a Node suitable for the page (scripts/setup-node.sh), then the page's npm packages.
# Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-run}
shopt -s nullglob
lists=(scripts/apt/build*.txt scripts/apt/run*.txt)
[ "$mode" = test ] && lists+=(scripts/apt/test*.txt)

wanted=$(sed 's/#.*//' "${lists[@]}" | xargs -n1 | sort -u)
missing=()
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's packages, under a Node that suits them; npm ci only when the lockfile changed since
# the last install.
if [ -f web/package-lock.json ]; then
  scripts/setup-node.sh
  source scripts/node-path.sh
  stamp=web/node_modules/.setup-stamp
  sum=$(sha256sum web/package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    (cd web && npm ci --no-audit --no-fund)
    echo "$sum" > "$stamp"
  fi
fi
