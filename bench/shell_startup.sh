#!/usr/bin/env bash
# Start-up time (exec to the page's load event, median of 10 runs) and resident memory of all
# the program's processes after load (UI, web and network processes), under a private Xvfb.
# Usage: bench/shell_startup.sh [build dir]   (build first: scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$build/bench/shell_startup_bench
[ -x "$program" ] || { echo "build first: $program is missing" >&2; exit 1; }

tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$tmp/display") GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

# Every descendant of a process.
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}

field_kb() { awk -v f="$2:" '$1 == f { print $2 }' "$1" 2>/dev/null || echo 0; }

times=()
for run in $(seq 10); do
  start=$(date +%s%N)
  "$program" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  for _ in $(seq 400); do
    grep -q '^loaded ' "$tmp/out" && break
    sleep 0.01
  done
  loaded=$(awk '/^loaded /{print $2; exit}' "$tmp/out")
  [ -n "$loaded" ] || { echo "run $run: the page did not load" >&2; cat "$tmp/err" >&2; kill $pid; exit 1; }
  times+=($(((loaded - start) / 1000000)))
  if [ "$run" -eq 10 ]; then
    sleep 2  # let the page settle
    total_rss=0
    total_pss=0
    for p in $pid $(descendants $pid); do
      name=$(cat /proc/$p/comm 2>/dev/null || echo gone)
      rss=$(field_kb /proc/$p/status VmRSS)
      pss=$(field_kb /proc/$p/smaps_rollup Pss)
      [ -n "$rss" ] || continue
      printf '  %-22s pid %-7s RSS %7d KiB  PSS %7d KiB\n' "$name" "$p" "$rss" "${pss:-0}"
      total_rss=$((total_rss + rss))
      total_pss=$((total_pss + ${pss:-0}))
    done
    echo "resident memory after load, all processes: RSS $((total_rss / 1024)) MiB, PSS $((total_pss / 1024)) MiB"
  fi
  kill $pid
  wait $pid 2>/dev/null || true
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start-up to page loaded, ms: ${times[*]}"
echo "median: $(((sorted[4] + sorted[5]) / 2)) ms"
