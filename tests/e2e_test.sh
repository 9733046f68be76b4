#!/usr/bin/env bash
# End-to-end tests of the real program as a user drives it, each case under its own Xvfb and
# its own sound server (pulseaudio with a null sink, whose monitor is recorded with parec):
#   open         the open dialog loads a chord file: waveform bars are drawn and the ANALYSIS
#                card names its key; a second file dropped on the window replaces it;
#   playback     Play gives sound, Pause silence; at SPEED x0.50 a 2-second passage of the
#                track lasts about 4 seconds;
#   loop         a passage dragged on the waveform with LOOP on plays over and over, and
#                nothing outside it is heard;
#   undecodable  a file that is no audio shows "Error" and keeps the loading overlay, Play stays
#                disabled, and a good file dropped next loads as usual.
# Every case ends by closing the window: exit status 0 and none of the program's processes left.
# What the window shows is read from screenshots (pixel colours, tesseract for text).
# Usage: e2e_test.sh CASE PROGRAM CLOSE_TOOL DRAG_SOURCE PROBE
# With E2E_SHOTS set to a folder, every screenshot taken is kept there (the last as failed.png).
set -uo pipefail
case_name=$1 program=$2 close_tool=$3 drag_source=$4 probe=$5

tmp=$(mktemp -d)
pids=()
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*" >&2
  [ -n "${E2E_SHOTS:-}" ] && [ -f "$tmp/shot.png" ] && cp "$tmp/shot.png" "$E2E_SHOTS/failed.png"
  [ -f "$tmp/app.err" ] && grep -v -e 'D-Bus' -e '^$' "$tmp/app.err" | tail -n 20 |
    sed 's/^/  program stderr: /' >&2
  exit 1
}

# A private environment: display, sound server, home and runtime folders of this test alone.
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/runtime
export XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache
export XDG_DATA_HOME=$tmp/home/.local/share
export PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/pulse PULSE_CLIENTCONFIG=$tmp/client.conf
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
echo 'autospawn = no' >"$PULSE_CLIENTCONFIG"

# -noreset: the server must not reset when a short-lived client (xdotool, import) disconnects.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$tmp/display")

# The null sink "e2e" is the only sink, so the web view plays into it.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=stderr \
  -L module-native-protocol-unix -L "module-null-sink sink_name=e2e rate=48000" \
  >/dev/null 2>"$tmp/pulse.log" &
pids+=($!)
for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info >/dev/null 2>&1 || fail "pulseaudio did not start: $(tail -n 3 "$tmp/pulse.log")"

# Test files. chords.wav: 20 s of plucked triads in G major (I IV V I vi IV V I).
# staircase.flac: 20 one-second sines, step k at 400 + 40k Hz, so a recording's frequency tells
# which second of the track is playing. notes.mp3: text, which no decoder takes for audio.
make_files() {
  local parts=() k chord i=0
  for chord in "G2 G3 B3 D4" "C3 C4 E4 G4" "D3 D4 F#4 A4" "G2 G3 B3 D4" \
               "E3 E4 G4 B4" "C3 C4 E4 G4" "D3 D4 F#4 A4" "G2 G3 B3 D4"; do
    set -- $chord
    sox -n -r 44100 -c 2 -b 16 "$tmp/chord$i.wav" synth 2.5 pluck "$1" pluck "$2" pluck "$3" \
      pluck "$4" remix - - gain -n -3 fade 0.01 2.5 0.1 || return 1
    parts+=("$tmp/chord$i.wav")
    i=$((i + 1))
  done
  sox "${parts[@]}" "$tmp/chords.wav" || return 1
  parts=()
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

# --- the window ---------------------------------------------------------------------------
# Places in the window at its 800x950 size (window coordinates; the menu bar is the top 24 px).
drop_zone=(400 255)
play_button=(371 484)
play_ring=(348 484)      # inside the play button's disc, off its icon
loop_button=(245 483)
loop_fill=(212 474)      # inside the LOOP button, off its text
speed_thumb=(163 642)    # the SPEED slider's thumb at x1.00
canvas_left=53 canvas_width=694
canvas_bars="680x100+60+172"   # inside the waveform canvas, clear of the zoom buttons
canvas_middle="120x110+340+180"
title_box="470x40+80+114"
key_box="220x50+527+614"
speed_label_box="80x24+190+606"

start_program() {
  "$program" >"$tmp/app.out" 2>"$tmp/app.err" &
  app_pid=$!
  for _ in $(seq 300); do
    win=$(xdotool search --onlyvisible --name '^Marvoquelin$' 2>/dev/null | head -n1)
    [ -n "$win" ] && break
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended at start-up"
    sleep 0.05
  done
  [ -n "$win" ] || fail "no window titled Marvoquelin"
  poll 20 page_drawn || fail "the page was not drawn"
  note "page drawn"
}

shoot() { import -window "$win" "$tmp/shot.png" 2>/dev/null; }
crop() { convert "$tmp/shot.png" -crop "$1" +repage "${@:2}"; }
size_of() { echo "${1%%+*}" | tr x ' '; }
pixel() { convert "$tmp/shot.png" -format "%[pixel:p{$1,$2}]" info: 2>/dev/null; }

# Progress lines with the seconds since the start, shown by ctest when a case fails.
started=$(date +%s%N)
note() { echo "$(( ($(date +%s%N) - started) / 1000000 )) ms: $*"; }

# Calls "$@" after a fresh screenshot every 0.25 s until it succeeds or $1 seconds have passed.
poll() {
  local deadline=$(($(date +%s%N) + $1 * 1000000000))
  shift
  while [ "$(date +%s%N)" -lt "$deadline" ]; do
    shoot || continue
    [ -n "${E2E_SHOTS:-}" ] && cp "$tmp/shot.png" "$E2E_SHOTS/$(date +%s%N).png"
    "$@" && return 0
    sleep 0.25
  done
  return 1
}

# Text in a box of the screenshot: cropped, upscaled, made black on white for tesseract.
read_text() {
  crop "$1" -colorspace gray -resize 300% -threshold 55% "$tmp/ocr.png" 2>/dev/null &&
    OMP_THREAD_LIMIT=1 timeout 10 tesseract "$tmp/ocr.png" - --psm 7 2>/dev/null | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}

page_drawn() {
  [ "$(convert "$tmp/shot.png" -crop 800x900+0+40 -format "%k" info: 2>/dev/null)" -gt 20 ]
}
bars_share() { crop "$canvas_bars" rgb:- | node "$probe" bars $(size_of "$canvas_bars"); }
bars_drawn() { awk -v s="$(bars_share)" 'BEGIN { exit !(s > 0.05) }'; }
no_bars() { awk -v s="$(bars_share)" 'BEGIN { exit !(s < 0.002) }'; }
# The loading overlay's spinner: its light ring in the middle of the canvas.
spinner_shown() {
  [ "$(crop "$canvas_middle" rgb:- | node "$probe" spinner $(size_of "$canvas_middle"))" -gt 150 ]
}
# Play is enabled when its disc has the full dark colour; disabled, it is faded.
play_enabled() { [ "$(pixel "${play_ring[@]}")" = "srgb(33,37,41)" ]; }
play_disabled() {
  local p
  p=$(pixel "${play_ring[@]}")
  [[ $p == srgb\(* ]] && [ "$p" != "srgb(33,37,41)" ]
}
loop_active() { [ "$(pixel "${loop_fill[@]}")" = "srgb(33,37,41)" ]; }

# Tonic and mode of the ANALYSIS card's text, allowing for OCR slips inside the words.
key_is() {
  local text tonic=${1%% *} mode=${1#* }
  text=$(read_text "$key_box")
  case $mode in
    Major) [[ $text =~ [Mm]a.?[jy]?or|aj ]] || return 1 ;;
    Minor) [[ $text =~ [Mm]i.?n?or|in ]] || return 1 ;;
  esac
  [[ $text =~ ^([A-G]#?)\ ?[A-Za-z] ]] && [ "${BASH_REMATCH[1]}" = "$tonic" ]
}
key_text_is() { [ "$(read_text "$key_box")" = "$1" ]; }
title_has() { [[ $(read_text "$title_box" | tr -d " ") == *"$1"* ]]; }
# The slashed zero of the typeface reads as 0, 9, o or a slashed o.
zeros() { sed "s/ø/0/g; s/Ø/0/g; s/[9oO]/0/g"; }
speed_label_is() { [ "$(read_text "$speed_label_box" | zeros)" = "$(echo "$1" | zeros)" ]; }

click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }

# A real drop: the drag source program offers the file; the pointer carries it onto the page.
drop_file() {
  "$drag_source" "$1" 2>/dev/null &
  local source_pid=$!
  local source_win
  source_win=$(timeout 20 xdotool search --sync --onlyvisible --name '^drag source$' | head -n1)
  [ -n "$source_win" ] || fail "no drag source window"
  sleep 0.3
  xdotool mousemove 1000 100 mousedown 1
  for x in 950 900 850 800 750 700 650 600 550 500 450 400; do
    xdotool mousemove "$x" 400
    sleep 0.05
  done
  sleep 0.2
  xdotool mouseup 1
  sleep 0.3
  kill "$source_pid" 2>/dev/null
  wait "$source_pid" 2>/dev/null
}

# The real open dialog: the location field takes the path.
open_with_dialog() {
  click "${drop_zone[@]}"
  local dialog
  dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Open File$' | head -n1)
  [ -n "$dialog" ] || fail "no open dialog"
  note "dialog shown"
  xdotool windowfocus --sync "$dialog"
  note "dialog focused"
  sleep 0.5
  xdotool key ctrl+l
  sleep 0.3
  xdotool type --delay 10 "$1"
  note "path typed"
  sleep 0.3
  xdotool key Return
}


# Loads the staircase file by a drop and waits until it can play.
load_staircase() {
  drop_file "$tmp/staircase.flac"
  poll 30 title_has staircase || fail "the dropped file's name is not shown"
  poll 30 bars_drawn || fail "no waveform for the dropped file"
  poll 30 play_enabled || fail "Play did not become enabled"
  note "ready to play"
}

# --- the sound ------------------------------------------------------------------------------
# Records the null sink's monitor for $2 seconds into $1.
record() {
  timeout "$2" parec -d e2e.monitor --format=s16le --rate=48000 --channels=2 --raw >"$1"
  [ -s "$1" ] || fail "nothing recorded"
}
steps_of() { node "$probe" steps "$1"; }

# --- the end --------------------------------------------------------------------------------
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}

# Closes the window as a window manager's close button does: exit status 0, and the web and
# network processes end with the program.
close_window() {
  local children pid status
  children=$(descendants "$app_pid")
  [ -n "$children" ] || fail "the program has no web processes"
  "$close_tool" "$win"
  for _ in $(seq 200); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after its window was closed"
  wait "$app_pid"
  status=$?
  app_pid=
  [ "$status" = 0 ] || fail "exit status $status"
  for pid in $children; do
    for _ in $(seq 100); do
      [ -e "/proc/$pid" ] || break
      sleep 0.05
    done
    [ -e "/proc/$pid" ] && fail "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) was left"
  done
}

case $case_name in
  open)
    start_program
    open_with_dialog "$tmp/chords.wav"
    poll 30 title_has chords.wav || fail "the chosen file's name is not shown: $(read_text "$title_box")"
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
                   NR > 3 && step[NR] == step[NR - 2] + 2 { print start[NR] - start[NR - 2]; exit }' \
              "$tmp/slow.steps")
    [ -n "$passage" ] || fail "no 2-second passage heard at x0.50: $(tr '\n' ';' <"$tmp/slow.steps")"
    awk -v p="$passage" 'BEGIN { exit !(p > 3.6 && p < 4.4) }' ||
      fail "a 2-second passage took $passage s at x0.50: $(tr '\n' ';' <"$tmp/slow.steps")"
    note "2-second passage at x0.50: $passage s"
    close_window
    ;;
  loop)
    start_program
    load_staircase
    click "${loop_button[@]}"
    poll 10 loop_active || fail "LOOP did not turn on"
    # Drag from 5.5 s to 8.5 s of the track; the selection starts playback.
    x_start=$((canvas_left + canvas_width * 55 / 200))
    x_end=$((canvas_left + canvas_width * 85 / 200))
    xdotool mousemove --window "$win" "$x_start" 240 mousedown 1
    for step in 1 2 3 4 5 6 7 8 9 10; do
      xdotool mousemove --window "$win" $((x_start + (x_end - x_start) * step / 10)) 240
      sleep 0.05
    done
    xdotool mouseup 1
    sleep 1
    record "$tmp/loop.raw" 10
    read -r db active <<<"$(node "$probe" level "$tmp/loop.raw")"
    awk -v a="$active" 'BEGIN { exit !(a > 0.9) }' || fail "the passage did not play on: active $active"
    steps_of "$tmp/loop.raw" >"$tmp/loop.steps"
    # Only seconds 5 to 8 of the track are heard, and the passage starts again after its end.
    awk '$1 < 5 || $1 > 8 { exit 1 }' "$tmp/loop.steps" ||
      fail "heard outside the passage: $(tr '\n' ';' <"$tmp/loop.steps")"
    wraps=$(awk 'NR > 1 && $1 < previous { n++ } { previous = $1 } END { print n + 0 }' \
            "$tmp/loop.steps")
    [ "$wraps" -ge 2 ] || fail "the passage did not repeat: $(tr '\n' ';' <"$tmp/loop.steps")"
    note "loop: $(tr "\n" ";" <"$tmp/loop.steps")"
    close_window
    ;;
  undecodable)
    start_program
    drop_file "$tmp/notes.mp3"
    poll 30 title_has notes.mp3 || fail "the dropped file's name is not shown: $(read_text "$title_box")"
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
  *)
    fail "unknown case"
    ;;
esac
echo "ok ($case_name)"
