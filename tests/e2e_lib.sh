# Helpers of the end-to-end tests (tests/e2e_test.sh) and benchmarks (bench/e2e_bench.sh): a
# private environment (Xvfb, a pulseaudio with a null sink, home and runtime folders), the real
# program's window read from screenshots and driven with xdotool, and recordings of what it plays.
# The caller sets program, close_tool, drag_source, probe and case_name (for messages).
# With E2E_SHOTS set to a folder, every screenshot taken is kept there (the last as failed.png).
source "$(dirname "${BASH_SOURCE[0]}")/drag_gesture.sh"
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

# 20 s of plucked triads in G major (I IV V I vi IV V I) into $1.
make_chords() {
  local out=$1 parts=() chord i=0
  for chord in "G2 G3 B3 D4" "C3 C4 E4 G4" "D3 D4 F#4 A4" "G2 G3 B3 D4" \
               "E3 E4 G4 B4" "C3 C4 E4 G4" "D3 D4 F#4 A4" "G2 G3 B3 D4"; do
    set -- $chord
    sox -n -r 44100 -c 2 -b 16 "$tmp/chord$i.wav" synth 2.5 pluck "$1" pluck "$2" pluck "$3" \
      pluck "$4" remix - - gain -n -3 fade 0.01 2.5 0.1 || return 1
    parts+=("$tmp/chord$i.wav")
    i=$((i + 1))
  done
  sox "${parts[@]}" "$out"
}

# --- the window ---------------------------------------------------------------------------
# Places in the window (window coordinates: the menu bar is the top 24 px, the 800x950 web
# view below it).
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
    if shoot; then
      [ -n "${E2E_SHOTS:-}" ] && cp "$tmp/shot.png" "$E2E_SHOTS/$(date +%s%N).png"
      "$@" && return 0
    fi
    sleep 0.25
  done
  return 1
}

# Text in a box of the screenshot: cropped, upscaled, made black on white for tesseract.
read_text() {
  crop "$1" -colorspace gray -resize 300% -threshold 55% "$tmp/ocr.png" 2>/dev/null &&
    OMP_THREAD_LIMIT=1 timeout 10 tesseract "$tmp/ocr.png" - --psm 7 2>/dev/null |
    tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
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

# The ANALYSIS card names the key $1: the tonic read exactly, the mode word by its "aj" or "in",
# allowing for OCR slips in the rest of the word.
key_is() {
  local text tonic=${1%% *} mode=${1#* }
  text=$(read_text "$key_box")
  [[ $text =~ ^([A-G]#?)\ ?(M[^ ]+)$ ]] && [ "${BASH_REMATCH[1]}" = "$tonic" ] || return 1
  case $mode in
    Major) [[ ${BASH_REMATCH[2]} == *aj* ]] ;;
    Minor) [[ ${BASH_REMATCH[2]} == *in* ]] ;;
  esac
}
key_text_is() { [ "$(read_text "$key_box")" = "$1" ]; }
title_has() { [[ $(read_text "$title_box" | tr -d " ") == *"$1"* ]]; }
# The slashed zero of the typeface reads as 0, 9, o or a slashed o.
zeros() { sed "s/ø/0/g; s/Ø/0/g; s/[9oO]/0/g"; }
speed_label_is() { [ "$(read_text "$speed_label_box" | zeros)" = "$(echo "$1" | zeros)" ]; }

click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }

# A real drop: the drag source program offers the file; the pointer carries it onto the page.
drop_file() {
  "$drag_source" 900 0 "$1" 2>/dev/null &
  local source_pid=$!
  local source_win
  source_win=$(timeout 20 xdotool search --sync --onlyvisible --name '^drag source$' | head -n1)
  [ -n "$source_win" ] || fail "no drag source window"
  sleep 0.3
  drag_gesture 1000 100 400 400
  sleep 0.3
  kill "$source_pid" 2>/dev/null
  wait "$source_pid" 2>/dev/null
}

# The real open dialog: the location field takes the path, and Return chooses it.
open_with_dialog() {
  type_into_dialog "$1"
  xdotool key Return
}

# Opens the dialog from the drop zone and types the path into its location field.
type_into_dialog() {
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
  local children names pid status
  children=$(descendants "$app_pid")
  names=$(for pid in $children; do cat "/proc/$pid/comm"; done | sort -u | tr "\n" " ")
  [ "$names" = "WebKitNetworkPr WebKitWebProces " ] || fail "the program's processes: $names"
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

