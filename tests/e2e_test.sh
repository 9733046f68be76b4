#!/usr/bin/env bash
# End-to-end tests of the real program as a user drives it, each case under its own Xvfb and
# its own sound server (pulseaudio with a null sink, whose monitor is recorded with parec):
#   open         the open dialog loads a chord file: waveform bars are drawn and the ANALYSIS
#                card names its key; a second file dropped on the window replaces it;
#   playback     Play gives sound, Pause silence; at SPEED x0.50 a 2-second passage of the
#                track lasts about 4 seconds;
#   loop         a passage dragged on the waveform with LOOP on plays over and over, and
#                nothing outside it is heard;
#   loop-end     the same with a passage that ends at the track's end: it wraps to its start
#                again and again, and nothing outside it is heard;
#   undecodable  a file that is no audio shows "Error" and keeps the loading overlay, Play stays
#                disabled, and a good file dropped next loads as usual;
#   too-big      a 64 GiB WAV (sparse), more than the web view can hold: the program runs on,
#                Play stays disabled, and a file dropped next loads, shows its key and can play;
#   web-process-ends  the web process is killed: the window shows the page again (the drop
#                zone), and a file dropped next loads as usual.
# Every case ends by closing the window: exit status 0 and none of the program's processes left.
# What the window shows is read from screenshots (pixel colours, tesseract for text).
# Usage: e2e_test.sh CASE PROGRAM CLOSE_TOOL DRAG_SOURCE PROBE
set -uo pipefail
case_name=$1 program=$2 close_tool=$3 drag_source=$4 probe=$5
source "$(dirname "$0")/e2e_lib.sh"

# Test files. chords.wav: 20 s of chords in G major.
# staircase.flac: 20 one-second sines, step k at 400 + 40k Hz, so a recording's frequency tells
# which second of the track is playing. notes.mp3: text, which no decoder takes for audio.
make_files() {
  local parts=() k
  make_chords "$tmp/chords.wav" || return 1
  for k in $(seq 0 19); do
    sox -n -r 44100 -c 2 -b 16 "$tmp/step$k.wav" synth 1 sine $((400 + 40 * k)) gain -6 \
      fade 0.005 1 0.005 || return 1
    parts+=("$tmp/step$k.wav")
  done
  sox "${parts[@]}" "$tmp/staircase.flac" || return 1
  for _ in $(seq 200); do echo "These are notes about a song, not the song itself."; done \
    >"$tmp/notes.mp3"
}
make_files || fail "could not make the test files"

case $case_name in
  open)
    start_program
    open_with_dialog "$tmp/chords.wav"
    poll 30 title_has chords.wav ||
      fail "the chosen file's name is not shown: $(read_text "$title_box")"
    note "name shown"
    poll 30 bars_drawn || fail "no waveform bars for the chosen file"
    note "waveform drawn"
    poll 60 key_is "G Major" || fail "the key shown is '$(read_text "$key_box")', not G Major"
    note "key shown"
    crop "$title_box" "$tmp/title-before.png"
    drop_file "$tmp/staircase.flac"
    poll 30 title_has staircase.flac ||
      fail "the dropped file did not replace the first: $(read_text "$title_box")"
    crop "$title_box" "$tmp/title-after.png"
    difference=$(compare -metric AE "$tmp/title-before.png" "$tmp/title-after.png" null: 2>&1)
    [ "${difference%% *}" -gt 500 ] || fail "the header did not change ($difference pixels)"
    poll 30 bars_drawn || fail "no waveform bars for the dropped file"
    close_window
    ;;
  playback)
    start_program
    load_staircase
    click "${play_button[@]}"
    sleep 0.5
    record "$tmp/play.raw" 4
    read -r db active <<<"$(node "$probe" level "$tmp/play.raw")"
    awk -v d="$db" -v a="$active" 'BEGIN { exit !(d > -20 && a > 0.9) }' ||
      fail "no sound while playing: $db dBFS, active $active"
    note "playing: $db dBFS, active $active, steps $(steps_of "$tmp/play.raw" | tr "\n" ";")"
    # At x1.00 the steps follow each other a second apart (the first run begins with the
    # recording, not with a step).
    spans=$(steps_of "$tmp/play.raw" | awk 'NR > 2 { print $2 - start } { start = $2 }')
    [ -n "$spans" ] || fail "no step change heard while playing: $(steps_of "$tmp/play.raw")"
    for span in $spans; do
      awk -v s="$span" 'BEGIN { exit !(s > 0.85 && s < 1.15) }' ||
        fail "a step lasted $span s at x1.00: $(steps_of "$tmp/play.raw" | tr '\n' ';')"
    done

    click "${play_button[@]}"
    sleep 1
    record "$tmp/pause.raw" 2
    read -r db active <<<"$(node "$probe" level "$tmp/pause.raw")"
    awk -v d="$db" 'BEGIN { exit !(d < -60) }' || fail "sound after Pause: $db dBFS"
    note "paused: $db dBFS"

    # The slider takes the keyboard once clicked; Home moves it to its minimum, x0.50.
    click "${speed_thumb[@]}"
    sleep 0.2
    xdotool key Home
    poll 10 speed_label_is x0.50 || fail "SPEED shows '$(read_text "$speed_label_box")'"
    click "${play_button[@]}"
    sleep 0.5
    record "$tmp/slow.raw" 9
    click "${play_button[@]}"
    steps_of "$tmp/slow.raw" >"$tmp/slow.steps"
    # Two whole steps of the track (2 s) from one step change to the next but one.
    passage=$(awk 'NR > 1 { start[NR] = $2; step[NR] = $1 }
                   NR > 3 && step[NR] == step[NR - 2] + 2 {
                     print start[NR] - start[NR - 2]
                     exit
                   }' "$tmp/slow.steps")
    [ -n "$passage" ] ||
      fail "no 2-second passage heard at x0.50: $(tr '\n' ';' <"$tmp/slow.steps")"
    awk -v p="$passage" 'BEGIN { exit !(p > 3.6 && p < 4.4) }' ||
      fail "a 2-second passage took $passage s at x0.50: $(tr '\n' ';' <"$tmp/slow.steps")"
    note "2-second passage at x0.50: $passage s"
    close_window
    ;;
  loop | loop-end)
    start_program
    load_staircase
    click "${loop_button[@]}"
    poll 10 loop_active || fail "LOOP did not turn on"
    # Drag from 5.5 s to 8.5 s of the track, or from 15.5 s out past the canvas's right edge (the
    # drag ends where it leaves the canvas: at the track's end); the selection starts playback.
    if [ "$case_name" = loop ]; then
      x_start=$((canvas_left + canvas_width * 55 / 200))
      x_end=$((canvas_left + canvas_width * 85 / 200))
      first=5 last=8 seconds=10 active_share=0.9
    else
      x_start=$((canvas_left + canvas_width * 155 / 200))
      x_end=$((canvas_left + canvas_width + 20))
      # Each wrap may be silent for a moment (the bench measures it), so less of the
      # recording sounds.
      first=15 last=19 seconds=12 active_share=0.75
    fi
    xdotool mousemove --window "$win" "$x_start" 240 mousedown 1
    for step in 1 2 3 4 5 6 7 8 9 10; do
      xdotool mousemove --window "$win" $((x_start + (x_end - x_start) * step / 10)) 240
      sleep 0.05
    done
    xdotool mouseup 1
    sleep 1
    record "$tmp/loop.raw" "$seconds"
    read -r db active <<<"$(node "$probe" level "$tmp/loop.raw")"
    awk -v a="$active" -v s="$active_share" 'BEGIN { exit !(a > s) }' ||
      fail "the passage did not play on: active $active"
    steps_of "$tmp/loop.raw" >"$tmp/loop.steps"
    # Only the passage's seconds are heard, and the passage starts again after its end.
    awk -v f="$first" -v l="$last" '$1 < f || $1 > l { exit 1 }' "$tmp/loop.steps" ||
      fail "heard outside the passage: $(tr '\n' ';' <"$tmp/loop.steps")"
    wraps=$(awk 'NR > 1 && $1 < previous { n++ } { previous = $1 } END { print n + 0 }' \
            "$tmp/loop.steps")
    [ "$wraps" -ge 2 ] || fail "the passage did not repeat: $(tr '\n' ';' <"$tmp/loop.steps")"
    if [ "$case_name" = loop-end ]; then
      # not even a moment of it
      stray=$(node "$probe" outside "$tmp/loop.raw" "$first" "$last")
      [ "${stray%% *}" = 0 ] || fail "heard outside the passage at (s): ${stray#* }"
      # every pass starts with the passage's first second (a context suspended and resumed at
      # the wrap lost it)
      awk -v f="$first" 'NR > 1 && $1 < previous && $1 != f { exit 1 } { previous = $1 }' \
        "$tmp/loop.steps" || fail "a pass began after the passage's start: $(tr '\n' ';' <"$tmp/loop.steps")"
    fi
    note "loop: $(tr "\n" ";" <"$tmp/loop.steps")"
    close_window
    ;;
  undecodable)
    start_program
    drop_file "$tmp/notes.mp3"
    poll 30 title_has notes.mp3 ||
      fail "the dropped file's name is not shown: $(read_text "$title_box")"
    poll 60 key_text_is Error || fail "the key card shows '$(read_text "$key_box")', not Error"
    sleep 1
    shoot
    spinner_shown || fail "the loading overlay is not shown"
    no_bars || fail "waveform bars are drawn for a file that is no audio"
    play_disabled || fail "Play is enabled for a file that is no audio ($(pixel "${play_ring[@]}"))"
    # The program goes on working: a good file loads and can play.
    load_staircase
    spinner_shown && fail "the loading overlay stayed over the good file's waveform"
    close_window
    ;;
  too-big)
    cp "$tmp/chords.wav" "$tmp/huge.wav" && truncate -s 64G "$tmp/huge.wav" ||
      fail "could not make the huge file"
    start_program
    drop_file "$tmp/huge.wav"
    poll 30 title_has huge.wav || fail "the dropped file's name is not shown: $(read_text "$title_box")"
    note "name shown"
    # The page's load fails at once: it cannot hold the file. (The waveform of 64 GiB takes
    # minutes: its call runs on, on a thread of its own, and its answer is dropped once the next
    # file is loaded.)
    sleep 5
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
    shoot
    play_disabled || fail "Play is enabled for a file the page cannot hold ($(pixel "${play_ring[@]}"))"
    drop_file "$tmp/chords.wav"
    poll 30 title_has chords.wav || fail "the next file did not load: $(read_text "$title_box")"
    poll 60 key_is "G Major" || fail "the next file's key is '$(read_text "$key_box")'"
    poll 30 play_enabled || fail "Play did not become enabled for the next file"
    note "the next file plays"
    close_window
    ;;
  web-process-ends)
    start_program
    load_staircase
    web_process=$(for pid in $(descendants "$app_pid"); do
      [ "$(cat "/proc/$pid/comm")" = WebKitWebProces ] && echo "$pid"; done)
    [ -n "$web_process" ] || fail "no web process"
    kill -KILL "$web_process"
    poll 30 eval '[ "$(read_text 360x40+220+252)" = "Drop your song here" ]' ||
      fail "the window does not show the page again: '$(read_text 360x40+220+252)'"
    note "page shown again"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
    drop_file "$tmp/chords.wav"
    poll 30 title_has chords.wav || fail "the next file did not load: $(read_text "$title_box")"
    poll 60 key_is "G Major" || fail "the next file's key is '$(read_text "$key_box")'"
    poll 30 play_enabled || fail "Play did not become enabled for the next file"
    close_window
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "ok ($case_name)"
