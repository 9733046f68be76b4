#!/usr/bin/env bash
# An hour of practice in the real program, under a private Xvfb and sound server
# (tests/e2e_lib.sh); the web process's memory is read from /proc:
#   loop     a 5-minute MP3 selected whole and looping: the web process's resident memory every
#            minute for MINUTES minutes of playback, its growth after the first minute, and
#            what is left 30 s after Pause and 30 s after CLOSE;
#   replace  a 10 s track, then a 1-hour MP3, then the 10 s track again: the web process before
#            the long track, its peak while the long track loads (with the steps of that load
#            and the memory at each), and 15, 30 and 60 s after the short track has replaced it;
#   wrap     a passage from 15.5 s to the end of a 20 s staircase of tones (one a second), LOOP
#            on, 15 s of it recorded: at each wrap, the silence and the second of the track heard
#            next (15 is the passage's start), and any moment heard from outside the passage;
#   start    from a click on Play to the first sound on the sound server: after a load and after
#            a pause, five of each, medians. A sample's time comes from the recording itself
#            (parec, 10 ms fragments), the click's from the recording's length just before it,
#            so the figures include the sound server's own latency and up to ~20 ms of
#            recording delay.
# Usage: bench/e2e_practice.sh [build dir] [loop|replace|wrap|start|all, default all] [MINUTES, default 5]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
parts=${2:-all}
minutes=${3:-5}
[ "$parts" = all ] && parts="start wrap replace loop"
timing_program=$build/bench/load_timing_bench
close_tool=$build/tests/shell_x11_close
drag_source=$build/tests/drag_source
probe=$PWD/tests/e2e_probe.js
case_name=practice
program=$timing_program
for f in "$timing_program" "$close_tool" "$drag_source"; do
  [ -x "$f" ] || { echo "build first (scripts/build.sh): $f is missing" >&2; exit 1; }
done

echo "== conditions: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
source tests/e2e_lib.sh

median() {
  sort -n | awk '{ v[NR] = $1 }
    END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
field_kb() { awk -v f="$2:" '$1 == f { print $2 }' "$1" 2>/dev/null; }
web_pid() {
  local p
  for p in $(descendants "$app_pid"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] && echo "$p" && return
  done
}
web_mib() { echo $(($(field_kb "/proc/$web/status" VmRSS) / 1024)); }

close_button=(705 134)
close_track() {
  click "${close_button[@]}"
  poll 10 eval '[ "$(read_text 360x40+220+252)" = "Drop your song here" ]' ||
    fail "CLOSE did not bring back the drop zone"
}
load_track() {
  open_with_dialog "$1" >/dev/null
  poll 120 play_enabled || fail "Play did not become enabled for $1"
}
# The selection of the whole track: a drag from the canvas's left edge out past its right edge
# (the drag ends where the pointer leaves the canvas, at the track's end); with LOOP on it
# starts playback.
select_whole_track() {
  local x
  xdotool mousemove --window "$win" "$canvas_left" 240 mousedown 1
  for x in $(seq $((canvas_left + 70)) 70 $((canvas_left + canvas_width + 30))); do
    xdotool mousemove --window "$win" "$x" 240
    sleep 0.05
  done
  xdotool mouseup 1
}

make_chords "$tmp/chords.wav" || fail "could not make the chords"
sox "$tmp/chords.wav" "$tmp/long.wav" repeat 14 &&
  ffmpeg -nostdin -v error -i "$tmp/long.wav" -c:a libmp3lame -b:a 192k "$tmp/track.mp3" &&
  sox "$tmp/chords.wav" "$tmp/short.wav" trim 0 10 ||
  fail "could not make the tracks"
rm -f "$tmp/long.wav"

for part in $parts; do
  case $part in
    loop)
      echo "== looped playback: a 5-minute MP3 selected whole, LOOP on, $minutes minutes"
      start_program >/dev/null
      web=$(web_pid)
      load_track "$tmp/track.mp3"
      echo "  web process with the track loaded: $(web_mib) MiB"
      click "${loop_button[@]}"
      poll 10 loop_active || fail "LOOP did not turn on"
      select_whole_track
      started=$(now_ms)
      sleep 2
      record "$tmp/loop.raw" 2
      read -r db active <<<"$(node "$probe" level "$tmp/loop.raw")"
      awk -v a="$active" 'BEGIN { exit !(a > 0.9) }' || fail "the selection did not play (active $active)"
      samples=()
      for minute in $(seq "$minutes"); do
        until [ $(($(now_ms) - started)) -ge $((minute * 60000)) ]; do sleep 1; done
        samples+=($(web_mib))
        printf '  minute %d: %6d MiB\n' "$minute" "${samples[-1]}"
      done
      record "$tmp/loop.raw" 2
      read -r db active <<<"$(node "$probe" level "$tmp/loop.raw")"
      awk -v a="$active" 'BEGIN { exit !(a > 0.9) }' || fail "playback stopped (active $active)"
      [ "$minutes" -gt 1 ] &&
        echo "  growth from minute 1 to minute $minutes: $((samples[-1] - samples[0])) MiB"
      click "${play_button[@]}"
      sleep 30
      echo "  30 s after Pause: $(web_mib) MiB"
      close_track
      sleep 30
      echo "  30 s after CLOSE: $(web_mib) MiB"
      close_window
      ;;
    replace)
      echo "== a 1-hour MP3 replaced by a 10 s track"
      sox "$tmp/chords.wav" "$tmp/hour.wav" repeat 179 &&
        ffmpeg -nostdin -v error -i "$tmp/hour.wav" -c:a libmp3lame -b:a 192k "$tmp/hour.mp3" ||
        fail "could not make the 1-hour track"
      rm -f "$tmp/hour.wav"
      start_program >/dev/null
      web=$(web_pid)
      load_track "$tmp/short.wav"
      sleep 5
      before=$(web_mib)
      echo "  web process with the 10 s track loaded: $before MiB"
      close_track
      # Resident memory every 100 ms while the long track loads: "<ms> <KiB>" lines.
      (while [ -e "/proc/$web" ]; do
         echo "$(now_ms) $(field_kb "/proc/$web/status" VmRSS)"
         sleep 0.1
       done) >"$tmp/rss.log" &
      sampler=$!
      lines=$(wc -l <"$tmp/app.out")
      load_started=$(now_ms)
      load_track "$tmp/hour.mp3"
      loaded=$(now_ms)
      sleep 2
      kill "$sampler" 2>/dev/null
      wait "$sampler" 2>/dev/null
      peak=$(sort -k2 -n "$tmp/rss.log" | tail -n 1)
      echo "  1-hour track playable after $(((loaded - load_started) / 1000)) s;" \
        "peak $((${peak#* } / 1024)) MiB, $(((${peak% *} - load_started))) ms after the Return key"
      # The web process at each step of the load that the load-timing build prints.
      tail -n +$((lines + 1)) "$tmp/app.out" | while read -r event at; do
        case $event in
          page-audio-fetch-started | page-audio-fetched | page-playable) ;;
          *) continue ;;
        esac
        kib=$(awk -v t="$at" '$1 <= t { v = $2 } END { print v + 0 }' "$tmp/rss.log")
        printf '    %-26s %7d ms  %6d MiB\n' "$event:" $((at - load_started)) $((kib / 1024))
      done
      echo "  the web process while it loads, every 3 s (s after the Return key: MiB):"
      awk -v t0="$load_started" '{ s = int(($1 - t0) / 3000) }
        s >= 0 && !(s in seen) { seen[s] = 1; printf "%s%d:%d", (n++ % 8 ? "  " : "\n    "), s * 3, $2 / 1024 }
        END { print "" }' "$tmp/rss.log" | tail -n +2
      echo "  with the 1-hour track loaded: $(web_mib) MiB"
      close_track
      load_track "$tmp/short.wav"
      replaced=$(now_ms)
      for after in 15 30 60; do
        until [ $(($(now_ms) - replaced)) -ge $((after * 1000)) ]; do sleep 0.5; done
        now=$(web_mib)
        echo "  $after s after the 10 s track replaced it: $now MiB ($((now - before)) MiB above before)"
      done
      close_window
      ;;
    wrap)
      echo "== a passage from 15.5 s to the end of a 20 s track, LOOP on, 15 s recorded"
      for k in $(seq 0 19); do
        sox -n -r 44100 -c 2 -b 16 "$tmp/step$k.wav" synth 1 sine $((400 + 40 * k)) gain -6 \
          fade 0.005 1 0.005 || fail "could not make the staircase"
      done
      sox $(for k in $(seq 0 19); do echo "$tmp/step$k.wav"; done) "$tmp/staircase.flac" ||
        fail "could not make the staircase"
      start_program >/dev/null
      load_track "$tmp/staircase.flac"
      click "${loop_button[@]}"
      poll 10 loop_active || fail "LOOP did not turn on"
      x_start=$((canvas_left + canvas_width * 155 / 200))
      xdotool mousemove --window "$win" "$x_start" 240 mousedown 1
      for x in $(seq "$x_start" 20 $((canvas_left + canvas_width + 20))); do
        xdotool mousemove --window "$win" "$x" 240
        sleep 0.05
      done
      xdotool mouseup 1
      sleep 1
      record "$tmp/wrap.raw" 15
      click "${play_button[@]}"
      node "$probe" steps "$tmp/wrap.raw" >"$tmp/wrap.steps"
      node "$probe" gaps "$tmp/wrap.raw" >"$tmp/wrap.gaps"
      # A wrap: a run of a lower second than the one before; its silence: the silences between
      # the two runs (their edges are where a second was first and last recognised).
      awk 'NR == FNR { gap_at[NR] = $1; gap_ms[NR] = $2; gaps = NR; next }
           FNR > 1 && $1 < step {
             silent = 0
             for (g = 1; g <= gaps; g++)
               if (gap_at[g] >= end - 0.15 && gap_at[g] <= $2 + 0.05) silent += gap_ms[g]
             printf "  wrap at %6.2f s: %4d ms of silence, then second %d for %.2f s\n",
               end, silent, $1, $3 - $2
           }
           { step = $1; end = $3 }' "$tmp/wrap.gaps" "$tmp/wrap.steps"
      stray=$(node "$probe" outside "$tmp/wrap.raw" 15 19)
      echo "  moments heard from outside the passage (25 ms hops): ${stray%% *}"
      echo "  seconds heard: $(awk '{ printf "%s(%.2f-%.2f) ", $1, $2, $3 }' "$tmp/wrap.steps")"
      close_window
      ;;
    start)
      echo "== from a click on Play to the first sound (5 loads of the 5-minute MP3)"
      start_program >/dev/null
      parec -d e2e.monitor --format=s16le --rate=48000 --channels=2 --raw --latency-msec=10 \
        >"$tmp/start.raw" &
      pids+=($!)
      sleep 1
      # Milliseconds from the recording's length at the click to the first sound after it.
      click_to_sound() {
        local from
        from=$(stat -c %s "$tmp/start.raw")
        click "${play_button[@]}"
        sleep 1.5
        node "$probe" onset "$tmp/start.raw" "$from"
      }
      after_load=() after_pause=()
      for _ in 1 2 3 4 5; do
        load_track "$tmp/track.mp3"
        sleep 1
        after_load+=($(click_to_sound))
        sleep 1
        click "${play_button[@]}"
        sleep 2
        after_pause+=($(click_to_sound))
        click "${play_button[@]}"
        sleep 0.5
        close_track
      done
      echo "  after a load:  median $(printf '%s\n' "${after_load[@]}" | median) ms   (runs: ${after_load[*]})"
      echo "  after a pause: median $(printf '%s\n' "${after_pause[@]}" | median) ms   (runs: ${after_pause[*]})"
      close_window
      ;;
    *)
      fail "unknown part $part"
      ;;
  esac
done
