#!/usr/bin/env bash
# Window tests of the plugins, each under its own Xvfb:
#   drop    a real drag from a drag-source program reaches the page as the "file-drop" event,
#           the dropped file and the files below the dropped folder are then served, and the
#           web view stays on its page;
#   dialog  the real open dialog, driven with xdotool, answers a path under a dot folder that
#           the local-file scheme then serves;
#   confirm window.alert and window.confirm show native message boxes; confirm's promise
#           settles with the answer;
#   link    a click on a link with target _blank reaches open_url and the system's handler
#           (a fake one registered through XDG_DATA_HOME), and the page stays where it is.
# Usage: acl_window_test.sh MODE HOST DRAG_SOURCE
set -uo pipefail
source "$(dirname "$0")/drag_gesture.sh"
mode=$1 host=$2 drag_source=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- host output"; cat "$work/host.out" 2>/dev/null
  echo "--- host errors"; tail -n 20 "$work/host.err" 2>/dev/null
  exit 1
}

# Waits until the host printed a line containing the fixed text $1.
wait_for() {
  for _ in $(seq 300); do
    grep -qF -- "$1" "$work/host.out" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "the host never printed: $1"
}

expect_line() {
  grep -qxF -- "$1" "$work/host.out" || fail "expected the line: $1"
}

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do
  [ -n "$(head -n 1 "$work/display" 2>/dev/null)" ] && break
  sleep 0.05
done
display=$(head -n 1 "$work/display")
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=:$display
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export XDG_DATA_HOME=$work/data-home XDG_CONFIG_HOME=$work/config-home
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

start_host() {
  "$host" "$@" >"$work/host.out" 2>"$work/host.err" &
  host_pid=$!
  pids+=($host_pid)
}

# The host's toplevel windows other than the main one, newest last.
message_boxes() {
  local main
  main=$(xdotool search --name AclHost | head -n 1)
  xdotool search --onlyvisible --pid "$host_pid" 2>/dev/null | grep -vx "$main"
}

# Waits for the host's next message box and answers it with the key $1.
answer_message_box() {
  local box=
  for _ in $(seq 200); do
    box=$(message_boxes | tail -n 1)
    [ -n "$box" ] && break
    sleep 0.05
  done
  [ -n "$box" ] || fail "no message box"
  xdotool windowfocus --sync "$box" 2>/dev/null
  sleep 0.3
  xdotool key "$1"
  for _ in $(seq 200); do
    message_boxes | grep -qx "$box" || return 0
    sleep 0.05
  done
  fail "the message box stayed open"
}

files=$work/files
mkdir -p "$files/.music/set/live" "$files/.music/set/.cache"
printf 'take one' >"$files/.music/take one.wav"
printf 'live two' >"$files/.music/set/live/two.flac"
printf 'cached' >"$files/.music/set/.cache/three.flac"
printf 'never chosen' >"$files/.music/other.wav"
printf 'plain' >"$files/plain.wav"

case $mode in
  drop)
    start_host drop "$files/.music/set/live/two.flac" "$files/.music/set/.cache/three.flac" \
      "$files/.music/other.wav" "$files/plain.wav"
    wait_for "listening "
    "$drag_source" 1000 100 "$files/.music/take one.wav" "$files/.music/set" \
      >"$work/source.log" 2>&1 &
    pids+=($!)
    xdotool search --sync --name '^drag source$' >/dev/null
    sleep 0.5
    drag_gesture 1100 200 320 320
    wait_for "after-drop "
    expect_line 'after-drop "app://localhost/index.html"'
    grep -qF '"event":"file-drop"' "$work/host.out" || fail "no file-drop event"
    grep -qF "\"paths\":[\"$files/.music/take one.wav\",\"$files/.music/set\"]" "$work/host.out" ||
      fail "the event does not carry the dropped paths"
    expect_line "fetch {\"path\":\"$files/.music/take one.wav\",\"status\":200,\"body\":\"take one\"}"
    expect_line "fetch {\"path\":\"$files/.music/set/live/two.flac\",\"status\":200,\"body\":\"live two\"}"
    expect_line "fetch {\"path\":\"$files/.music/set/.cache/three.flac\",\"status\":403,\"body\":\"\"}"
    expect_line "fetch {\"path\":\"$files/.music/other.wav\",\"status\":403,\"body\":\"\"}"
    expect_line "fetch {\"path\":\"$files/plain.wav\",\"status\":200,\"body\":\"plain\"}"
    ;;
  dialog)
    start_host dialog
    wait_for "ready "
    dialog=$(timeout 20 xdotool search --sync --name "Open File" | head -n 1)
    [ -n "$dialog" ] || fail "no open dialog"
    xdotool windowfocus --sync "$dialog"
    sleep 0.5
    xdotool key ctrl+l
    sleep 0.3
    xdotool type --delay 10 "$files/.music/take one.wav"
    sleep 0.3
    xdotool key Return
    wait_for "fetch "
    expect_line "chosen \"$files/.music/take one.wav\""
    expect_line "fetch {\"path\":\"$files/.music/take one.wav\",\"status\":200,\"body\":\"take one\"}"
    ;;
  confirm)
    start_host confirm
    wait_for "confirm-is-promise "
    expect_line 'alert-returned "undefined"'
    expect_line "confirm-is-promise true"
    answer_message_box Return  # confirm: OK is the default
    wait_for "confirm "
    expect_line "confirm true"
    answer_message_box Escape  # the alert, still open behind
    ;;
  link)
    cat >"$work/fake-browser" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
SCRIPT
    chmod +x "$work/fake-browser"
    cat >"$XDG_DATA_HOME/applications/acl-fake-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Fake Browser
Exec=$work/fake-browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
    cat >"$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=acl-fake-browser.desktop
x-scheme-handler/https=acl-fake-browser.desktop
LIST
    start_host link
    wait_for "ready "
    window=$(xdotool search --sync --name AclHost | head -n 1)
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool mousemove --window "$window" 100 120 click 1
    wait_for "after-click "
    for _ in $(seq 100); do
      [ -s "$work/opened" ] && break
      sleep 0.05
    done
    [ "$(cat "$work/opened" 2>/dev/null)" = "https://example.com/acl-test" ] ||
      fail "the system's handler was not called with the link (got: $(cat "$work/opened" 2>/dev/null))"
    expect_line 'after-click "app://localhost/index.html"'
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "PASS: $mode"
