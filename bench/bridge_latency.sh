#!/usr/bin/env bash
# Round-trip time of `greet` through the script bridge, as the page sees it: 1000 sequential
# calls with a short name and 1000 with a 4 KB name (after 50 warm-up calls each), timed by the
# page, in the real program under a private Xvfb. Prints the mean, median, 90th and 99th
# percentile and maximum in milliseconds; then how the program takes one call with a 300 MB
# name (when it is answered, a greet sent meanwhile, the UI process's peak memory growth). Usage: bench/bridge_latency.sh [build dir]   (build first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$build/bench/bridge_latency_bench
[ -x "$program" ] || { echo "build first: $program is missing" >&2; exit 1; }

tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; kill $xvfb_pid 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$tmp/display") GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

"$program" >"$tmp/out" 2>"$tmp/err" &
pid=$!
for _ in $(seq 2400); do
  grep -qx done "$tmp/out" && break
  sleep 0.05
done
grep -qx done "$tmp/out" || { echo "the page did not finish" >&2; cat "$tmp/out" "$tmp/err" >&2; exit 1; }
grep -v '^done$' "$tmp/out"
