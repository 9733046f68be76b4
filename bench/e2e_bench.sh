#!/usr/bin/env bash
# The program as a user meets it, under a private Xvfb and sound server (tests/e2e_lib.sh):
#   - start-up to page loaded (bench/shell_startup.sh);
#   - for a 5-minute MP3 and a 5-minute FLAC, from the Return key in the open dialog to the
#     waveform drawn and to the key shown, with the steps in between. These times are taken by
#     the program itself: the load-timing build (bench/load_timing_main.cpp, the program plus a
#     page script and a command handler that record each step) prints them, and the waveform
#     and key are seen on the first animation frame that shows them;
#   - resident memory of all the program's processes with a 5-minute track loaded;
#   - CPU use of the web process while paused with the track loaded, and of the web and UI
#     processes while playing at x0.75 and +3 st.
# Prints medians, one figure a line.
# Usage: bench/e2e_bench.sh [build dir] [runs per format, default 5]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
real_program=$build/src/marvoquelin
timing_program=$build/bench/load_timing_bench
close_tool=$build/tests/shell_x11_close
drag_source=$build/tests/drag_source
probe=$PWD/tests/e2e_probe.js
case_name=bench
for f in "$real_program" "$timing_program" "$close_tool" "$build/bench/shell_startup_bench"; do
  [ -x "$f" ] || { echo "build first (scripts/build.sh): $f is missing" >&2; exit 1; }
done

echo "== conditions: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "== start-up"
bench/shell_startup.sh "$build" | sed 's/^/  /'

source tests/e2e_lib.sh

median() {
  sort -n | awk '{ v[NR] = $1 }
    END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# Five minutes of chords, as MP3 (192 kbit/s) and FLAC.
make_chords "$tmp/chords.wav" || fail "could not make the chords"
sox "$tmp/chords.wav" "$tmp/long.wav" repeat 14 || fail "could not make the long track"
ffmpeg -nostdin -v error -i "$tmp/long.wav" -c:a libmp3lame -b:a 192k "$tmp/track.mp3" &&
  ffmpeg -nostdin -v error -i "$tmp/long.wav" -c:a flac "$tmp/track.flac" ||
  fail "could not encode the long track"

close_button=(705 134)
pitch_thumb=(163 696)
pitch_label_box="80x24+190+660"

# The steps of one load, in the order they normally happen, with what the bench prints for
# them (ms after the Return key).
steps=(
  "native-dialog-response|dialog answered (GTK response, last)"
  "page-player-shown|player shown (the dialog's answer at the page)"
  "native-get_waveform-called|get_waveform reaches the native side"
  "native-get_waveform-answered|get_waveform answered"
  "page-overlay-gone|loading overlay gone"
  "page-waveform-drawn|waveform drawn"
  "native-analyze_track-called|analyze_track reaches the native side"
  "native-analyze_track-answered|analyze_track answered"
  "page-key-shown|key shown"
  "page-audio-fetch-started|audio fetch started"
  "page-audio-fetched|audio fetched"
  "page-playable|Play enabled"
)

# One load through the dialog from the drop zone. Appends "<event> <ms after Return>" lines
# to $tmp/steps.$2 (the last native dialog response, the first of every other event).
timed_load() {
  local before start
  type_into_dialog "$1" >/dev/null
  before=$(wc -l <"$tmp/app.out")
  start=$(($(date +%s%N) / 1000000))
  xdotool key Return
  # No screenshots meanwhile: they would load the X server and the program.
  local waited=0
  until [ "$(tail -n +$((before + 1)) "$tmp/app.out" | grep -c -e '^page-playable ' -e '^page-key-shown ')" = 2 ]; do
    [ "$waited" -lt 600 ] || fail "no key shown or Play not enabled for $1"
    sleep 0.1
    waited=$((waited + 1))
  done
  tail -n +$((before + 1)) "$tmp/app.out" | awk -v start="$start" '
    $1 == "native-dialog-response" { last = $2; next }
    !($1 in first) { first[$1] = $2 }
    END {
      if (last) print "native-dialog-response", last - start
      for (e in first) print e, first[e] - start
    }' >>"$tmp/steps.$2"
}

program=$timing_program
start_program >/dev/null
for format in mp3 flac; do
  rm -f "$tmp/steps.$format"
  for _ in $(seq "$runs"); do
    timed_load "$tmp/track.$format" "$format"
    click "${close_button[@]}"
    poll 10 eval '[ "$(read_text 360x40+220+252)" = "Drop your song here" ]' ||
      fail "CLOSE did not bring back the drop zone"
    sleep 0.5
  done
  echo "== 5-minute $format, from the Return key in the open dialog ($runs loads, medians)"
  runs_of() { awk -v e="$1" '$1 == e { print $2 }' "$tmp/steps.$format"; }
  for step in "page-waveform-drawn|waveform drawn" "page-key-shown|key shown"; do
    values=$(runs_of "${step%%|*}")
    printf '  Return -> %-16s %6s ms   (runs: %s)\n' "${step#*|}:" "$(echo "$values" | median)" \
      "$(echo $values)"
  done
  if [ "$format" = mp3 ]; then
    printf '  the first load after the start: waveform drawn %s ms, key shown %s ms\n' \
      "$(runs_of page-waveform-drawn | head -n 1)" "$(runs_of page-key-shown | head -n 1)"
  fi
  echo "  the steps in between, ms after Return:"
  for step in "${steps[@]}"; do
    values=$(runs_of "${step%%|*}")
    [ -n "$values" ] || continue
    printf '    %-40s %6s ms   (runs: %s)\n' "${step#*|}:" "$(echo "$values" | median)" \
      "$(echo $values)"
  done
done
close_window

echo "== resident memory with the 5-minute FLAC loaded (one load in a fresh program)"
program=$real_program
start_program >/dev/null
open_with_dialog "$tmp/track.flac" >/dev/null
poll 60 bars_drawn || fail "no waveform"
poll 60 play_enabled || fail "Play did not become enabled"
sleep 3
field_kb() { awk -v f="$2:" '$1 == f { print $2 }' "$1" 2>/dev/null; }
total_rss=0 total_pss=0
for p in $app_pid $(descendants "$app_pid"); do
  rss=$(field_kb "/proc/$p/status" VmRSS) pss=$(field_kb "/proc/$p/smaps_rollup" Pss)
  [ -n "$rss" ] || continue
  printf '  %-16s RSS %7d KiB  PSS %7d KiB\n' "$(cat "/proc/$p/comm")" "$rss" "${pss:-0}"
  total_rss=$((total_rss + rss)) total_pss=$((total_pss + ${pss:-0}))
done
echo "  all processes:   RSS $((total_rss / 1024)) MiB, PSS $((total_pss / 1024)) MiB"

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
pct() { awk -v m="$1" 'BEGIN { printf "%.1f", m / 10 }'; }
web_pid=$(for p in $(descendants "$app_pid"); do
  [ "$(cat "/proc/$p/comm")" = WebKitWebProces ] && echo "$p"; done | head -n1)
[ -n "$web_pid" ] || fail "no web process"

echo "== CPU while paused with the track loaded (10 s)"
w0=$(ticks "$web_pid")
sleep 10
echo "  web process: $(pct $((($(ticks "$web_pid") - w0) * 1000 / (hz * 10))))% of one core"

echo "== CPU while playing at x0.75 and +3 st (three windows of 10 s)"
click "${speed_thumb[@]}"
sleep 0.2
xdotool key Home Right Right Right Right Right
click "${pitch_thumb[@]}"
sleep 0.2
xdotool key Right Right Right
poll 10 speed_label_is x0.75 || fail "SPEED shows '$(read_text "$speed_label_box")'"
poll 10 eval '[ "$(read_text "$pitch_label_box")" = "+3 st" ]' ||
  fail "PITCH shows '$(read_text "$pitch_label_box")'"
click "${play_button[@]}"
sleep 2
web=() ui=()
for _ in 1 2 3; do
  w0=$(ticks "$web_pid") u0=$(ticks "$app_pid")
  sleep 10
  w1=$(ticks "$web_pid") u1=$(ticks "$app_pid")
  web+=($(((w1 - w0) * 1000 / (hz * 10))))
  ui+=($(((u1 - u0) * 1000 / (hz * 10))))
done
record "$tmp/bench.raw" 2
read -r db active <<<"$(node "$probe" level "$tmp/bench.raw")"
awk -v a="$active" 'BEGIN { exit !(a > 0.9) }' ||
  fail "the track did not play throughout (active $active)"
echo "  windows, per mille of one core: web ${web[*]}; UI ${ui[*]}"
echo "  web process: median $(pct "$(printf '%s\n' "${web[@]}" | median)")% of one core"
echo "  UI process:  median $(pct "$(printf '%s\n' "${ui[@]}" | median)")% of one core"
click "${play_button[@]}"
close_window
