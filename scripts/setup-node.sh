#!/usr/bin/env bash
# Makes sure the page's toolchain has a Node that satisfies the `engines` of every package in
# web/package-lock.json, and an npm. A suitable Node on PATH is used as it is. Otherwise the
# project's own Node, pinned with its integrity in node/package-lock.json, is installed with
# `npm ci` into node/node_modules, which scripts/node-path.sh puts first on PATH. Without any npm
# to do that, Debian's npm (and with it Debian's nodejs) is installed first.
# The check needs no particular Node: the lockfile is read with sed and the ranges in bash.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-path.sh

# The node ranges of the lockfile's `engines`, with no blank after an operator (">= 12" is ">=12").
engine_ranges() {
  sed -nE '/"engines": \{/,/\}/{s/^ *"node": "([^"]*)".*/\1/;T;s/([<>=~^]) +/\1/g;p}' \
    web/package-lock.json
}

# Versions as comparable numbers: major, minor and patch in six digits each, doubled so that a
# prerelease (x.y.z-tag) sits just below its release; only releases are ever checked. The
# functions below set variables rather than print, so no range costs a subshell.
readonly infinity=$((1 << 62))
slot() { slot=$(((10#$1 * 1000000000000 + 10#$2 * 1000000 + 10#$3) * 2)); }

# Reads a partial version ("1", "1.2", "1.2.3-rc.1", "1.x", "*", "") into: given (how many
# numbers come before any wildcard), major/minor/patch (those numbers, 0 where not given), at
# (its lowest version) and above (just past its highest). Fails when it is no version.
read_partial() {
  local part='([0-9]+|[xX*])'
  [[ $1 =~ ^v?$part?(\.$part)?(\.$part)?(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] || return 1
  local parts=("${BASH_REMATCH[1]}" "${BASH_REMATCH[3]}" "${BASH_REMATCH[5]}")
  local pre=${BASH_REMATCH[6]}
  given=0
  while [ $given -lt 3 ] && [[ ${parts[given]} =~ ^[0-9]+$ ]]; do given=$((given + 1)); done
  [[ "${parts[*]:given}" != *[0-9]* ]] || return 1 # "1.x.3"
  major=0 minor=0 patch=0
  [ $given -ge 1 ] && major=$((10#${parts[0]}))
  [ $given -ge 2 ] && minor=$((10#${parts[1]}))
  [ $given -ge 3 ] && patch=$((10#${parts[2]}))
  slot $major $minor $patch
  at=$slot
  case $given in
    0) above=$infinity ;;
    1) slot $((major + 1)) 0 0 && above=$slot ;;
    2) slot $major $((minor + 1)) 0 && above=$slot ;;
    3) [ -n "$pre" ] && at=$((at - 1))
       above=$((at + 1)) ;;
  esac
  return 0
}

# Whether the slot $1 lies in one comparator ("^20.19.0", ">=22", "1.2.x", "<3").
in_comparator() {
  local have=$1 op=${2%%[v0-9xX*]*} low=0 high=$infinity
  read_partial "${2#"$op"}" || return 1
  case $op in
    '' | =) low=$at high=$above ;;
    '>=') low=$at ;;
    '>') [ $given -eq 0 ] && low=$infinity || low=$above ;;
    '<') high=$at ;;
    '<=') high=$above ;;
    '~' | '~>')
      low=$at high=$above
      [ $given -ge 2 ] && slot $major $((minor + 1)) 0 && high=$slot ;;
    '^')
      low=$at high=$above
      if [ $given -eq 0 ]; then :
      elif [ $major -gt 0 ] || [ $given -eq 1 ]; then slot $((major + 1)) 0 0 && high=$slot
      elif [ $minor -gt 0 ] || [ $given -eq 2 ]; then slot 0 $((minor + 1)) 0 && high=$slot
      else slot 0 0 $((patch + 1)) && high=$slot; fi ;;
    *) return 1 ;;
  esac
  [ "$have" -ge "$low" ] && [ "$have" -lt "$high" ]
}

# Whether the release $1 ("v20.19.0") satisfies the range $2 ("^20.19.0 || >=22.12.0").
satisfies() {
  [[ $1 =~ ^v?([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || return 1
  slot "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}"
  local have=$slot set comparators comparator low ok
  while IFS= read -r set; do
    read -ra comparators <<<"$set"
    if [ ${#comparators[@]} -eq 3 ] && [ "${comparators[1]}" = - ]; then # "1.2 - 3.4"
      read_partial "${comparators[0]}" && low=$at && read_partial "${comparators[2]}" &&
        [ "$have" -ge "$low" ] && [ "$have" -lt "$above" ] && return 0
      continue
    fi
    ok=1
    for comparator in "${comparators[@]}"; do
      in_comparator "$have" "$comparator" || { ok=0 && break; }
    done
    [ $ok = 1 ] && return 0
  done <<<"${2//||/$'\n'}"
  return 1
}

# Whether the release $1 satisfies every range; the first it misses goes into `unmet`.
suits_page() {
  unmet=${ranges[0]:-*}
  [[ $1 =~ ^v[0-9]+\.[0-9]+\.[0-9]+$ ]] || return 1
  for range in "${ranges[@]}"; do
    satisfies "$1" "$range" || { unmet=$range && return 1; }
  done
}

node_version() { if command -v node >/dev/null; then node --version 2>/dev/null || true; fi; }

# Each distinct range once, in the lockfile's order.
declare -A seen
ranges=()
while IFS= read -r range; do
  [ -n "${seen[$range]+1}" ] || ranges+=("$range")
  seen[$range]=1
done < <(engine_ranges)
found=$(node_version)
if suits_page "$found" && command -v npm >/dev/null; then exit 0; fi

# Installs are done with the system's npm: `npm ci` replaces node/node_modules, its own among them.
PATH=${PATH//"$project_node_bin:"/}
if ! command -v npm >/dev/null; then
  echo "setup: installing npm"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
found=$(node_version)
if ! suits_page "$found"; then
  echo "setup: Node ${found:-(none)} does not satisfy \"$unmet\";" \
    "installing the project's Node into node/"
  (cd node && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) || true
  source scripts/node-path.sh
  found=$(node_version)
fi
if ! suits_page "$found"; then
  echo "setup: no suitable Node: web/package-lock.json needs node \"$unmet\"," \
    "found ${found:-none}" >&2
  exit 1
fi
