#!/usr/bin/env bash
# A WAV of about a gigabyte dropped on the window, under a private Xvfb and sound server
# (tests/e2e_lib.sh), in the bench build of the program (bench/big_file_main.cpp):
#   - seconds from the drop to Play enabled (and to the audio fetch's end);
#   - the UI process's resident memory before the drop, its peak until Play is enabled (sampled
#     every 0.2 s) and the difference; the web process's peak for comparison;
#   - the round trips of `greet` calls sent every 100 ms meanwhile (median, 95th percentile,
#     longest), the longest gap between two of them reaching the UI process (a call's request
#     and the answer of the one before) and the longest stall of the UI process's main loop.
# The file (chords repeated, 44.1 kHz 16-bit stereo) is made at bench time in a temporary folder.
# A load that has not enabled Play after the time limit is reported as such; should the UI
# process grow past 8 GiB the bench stops it.
# Usage: bench/big_file_bench.sh [build dir] [size in MB, default 1000] [time limit s, default 300]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size_mb=${2:-1000}
limit=${3:-300}
program=$build/bench/big_file_bench
close_tool=$build/tests/shell_x11_close
drag_source=$build/tests/drag_source
probe=$PWD/tests/e2e_probe.js
case_name=bench
for f in "$program" "$close_tool" "$drag_source"; do
  [ -x "$f" ] || { echo "build first (scripts/build.sh): $f is missing" >&2; exit 1; }
done
source tests/e2e_lib.sh

echo "== conditions: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
make_chords "$tmp/chords.wav" || fail "could not make the chords"
# 20 s of chords are 3.5 MB: repeat them up to the size asked for.
repeats=$(((size_mb * 1000000 / 3528044) - 1))
sox "$tmp/chords.wav" "$tmp/big.wav" repeat "$repeats" || fail "could not make the big file"
bytes=$(stat -c %s "$tmp/big.wav")
echo "== $(basename "$tmp/big.wav"): $bytes bytes ($(soxi -d "$tmp/big.wav"))"

field_kb() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status" 2>/dev/null; }
web_process() {
  for p in $(descendants "$app_pid"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] && echo "$p"
  done | head -n 1
}

start_program >/dev/null
sleep 2
web_pid=$(web_process)
ui_before=$(field_kb "$app_pid" VmRSS)
web_before=$(field_kb "$web_pid" VmRSS)

# Peaks of both processes, sampled until the load has ended.
(
  ui_peak=0 web_peak=0
  while kill -0 "$app_pid" 2>/dev/null && [ ! -e "$tmp/stop-sampling" ]; do
    ui=$(field_kb "$app_pid" VmRSS) web=$(field_kb "$web_pid" VmRSS)
    [ "${ui:-0}" -gt "$ui_peak" ] && ui_peak=$ui
    [ "${web:-0}" -gt "$web_peak" ] && web_peak=$web
    echo "$ui_peak $web_peak" >"$tmp/peaks"
    if [ "${ui:-0}" -gt $((8 * 1024 * 1024)) ]; then
      echo "the UI process passed 8 GiB" >"$tmp/overgrown"
      kill "$app_pid"
    fi
    sleep 0.2
  done
) &
pids+=($!)

dropped=$(($(date +%s%N) / 1000000))
drop_file "$tmp/big.wav"
outcome=
for _ in $(seq $((limit * 10))); do
  grep -q '^page-playable ' "$tmp/app.out" && outcome=playable && break
  grep -q '^page-audio-load-error ' "$tmp/app.out" && outcome=failed && break
  kill -0 "$app_pid" 2>/dev/null || { outcome=ended; break; }
  sleep 0.1
done
ended=$(($(date +%s%N) / 1000000))
for _ in $(seq 50); do
  grep -q '^main-loop-lag ' "$tmp/app.out" && break
  sleep 0.1
done
touch "$tmp/stop-sampling"
sleep 0.5
read -r ui_peak web_peak <"$tmp/peaks"
hwm=$(field_kb "$app_pid" VmHWM)

at() { awk -v e="$1" '$1 == e { print $2; exit }' "$tmp/app.out"; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1000 }'; }
echo "== the drop of $((bytes / 1000000)) MB"
case $outcome in
  playable) echo "  drop -> Play enabled:        $(seconds "$dropped" "$(at page-playable)") s" ;;
  failed) echo "  the load failed after $(seconds "$dropped" "$(at page-audio-load-error)") s:" \
    "$(awk '$1 == "page-audio-load-error" { $1 = $2 = ""; print; exit }' "$tmp/app.out")" ;;
  ended) echo "  the program ended after $(seconds "$dropped" "$ended") s $(cat "$tmp/overgrown" 2>/dev/null)" ;;
  *) echo "  Play not enabled after $(seconds "$dropped" "$ended") s (the limit)" ;;
esac
fetched=$(at page-audio-fetched)
[ -n "$fetched" ] && echo "  drop -> audio fetched:        $(seconds "$dropped" "$fetched") s"
echo "  UI process RSS: before the drop $((ui_before / 1024)) MiB, peak $((ui_peak / 1024)) MiB" \
  "(+$(((ui_peak - ui_before) / 1024)) MiB), VmHWM $((${hwm:-0} / 1024)) MiB"
echo "  web process RSS: before the drop $((web_before / 1024)) MiB, peak $((web_peak / 1024)) MiB"
read -r count median p95 longest over slowest <<<"$(awk '$1 == "page-greet" { print $3, $4, $5, $6, $7, $8; exit }' "$tmp/app.out")"
if [ -n "${count:-}" ]; then
  echo "  greet round trips meanwhile: $count calls, median $median ms, 95th percentile $p95 ms," \
    "longest $longest ms (sent $(seconds "$dropped" "$slowest") s after the drop), $over over 100 ms"
else
  echo "  greet round trips meanwhile: no summary (the page did not report)"
fi
gap=$(awk '$1 == "native-greet" { if (previous && $2 - previous > longest) longest = $2 - previous
                                   previous = $2 }
           END { print longest + 0 }' "$tmp/app.out")
echo "  longest gap between two greet calls reaching the UI process: $gap ms"
lag=$(awk '$1 == "main-loop-lag" { print $3; exit }' "$tmp/app.out")
echo "  longest main-loop stall of the UI process: ${lag:-?} ms"
if kill -0 "$app_pid" 2>/dev/null; then close_window; fi
