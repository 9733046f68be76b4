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
#           (a fake one registered through XDG_DATA_HOME), and the page stays where it is;
#   guard-drop  a dragged link, a dragged URL, dragged text and a file URI of another host
#           leave the page as it is and reach no server; files dropped on the page and on the
#           menu bar, and a file URI of localhost, reach it;
#   guard-page  the page's own navigations away are refused and reach no server; window.print
#           is refused by the gate as its key is; a reload of the page itself is allowed;
#   guard-bridge  whatever the page sends the script bridge, from the page, a frame or a worker,
#           is answered and the program runs on: HTTP requests to its old path are refused with
#           their bodies unread, the message handler is out of the page's reach, and messages
#           and payloads that are no string, too long or too deep are refused;
#   guard-menu  the context menu on a link and on selected text offers no item that downloads,
#           opens or navigates: every item offered is tried, and nothing is written, no
#           request is sent and the page stays; downloads started otherwise write nothing;
#   swap-race  while the page fetches a path 2000 times, the host keeps exchanging it with a
#           symbolic link to a file in a dot folder: no answer carries that file's bytes.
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

# The height of the host's menu bar: the window's height less the web view's 600.
menu_bar_height() {
  local window
  window=$(xdotool search --name AclHost | head -n 1)
  echo $(($(xwininfo -id "$window" | awk '/Height:/{print $2}') - 600))
}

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

no_server_request() {
  ! grep -q '^server-request' "$work/host.out" || fail "a request reached the server"
}

# Drags from a new drag source at (1000, 100) with the arguments $@, dropped at (x, y) = $1 $2.
drag_to() {
  local x=$1 y=$2
  shift 2
  "$drag_source" 1000 100 "$@" >"$work/source.log" 2>&1 &
  local source=$!
  pids+=($source)
  xdotool search --sync --name '^drag source$' >/dev/null
  sleep 0.5
  drag_gesture 1100 200 "$x" "$y"
  sleep 0.5
  kill "$source" 2>/dev/null
  wait "$source" 2>/dev/null
  for _ in $(seq 100); do
    [ -z "$(xdotool search --name '^drag source$' 2>/dev/null)" ] && return 0
    sleep 0.05
  done
}

case $mode in
  guard-drop)
    start_host guard-drop
    wait_for "listening "
    url=http://127.0.0.1:$(sed -n 's/^server-port //p' "$work/host.out")
    window=$(xdotool search --sync --name AclHost | head -n 1)
    # The reference shot is taken once the page has stopped changing (a loaded machine paints late).
    import -window "$window" "$work/before.png"
    for _ in $(seq 40); do
      sleep 0.25
      import -window "$window" "$work/settled.png"
      [ "$(compare -metric AE "$work/before.png" "$work/settled.png" null: 2>&1)" = 0 ] && break
      mv "$work/settled.png" "$work/before.png"
    done
    drag_to 320 320 --link "$url/dragged-link"
    drag_to 320 320 --uri "$url/dragged-uri"
    drag_to 320 320 --text "$url/dragged-text"
    drag_to 320 320 --uri "file://otherhost$files/plain.wav"
    xdotool mousemove 1500 1100
    sleep 1
    import -window "$window" "$work/after.png"
    changed=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1)
    [ "$changed" = 0 ] || fail "a refused drop changed $changed pixels"
    no_server_request
    grep -q '^drop ' "$work/host.out" && fail "a refused drag was delivered as a file drop"
    grep -q '^html-' "$work/host.out" && fail "a refused drag reached the page"

    document=$(sed -n 's/^listening {"document":"\([^"]*\)".*/\1/p' "$work/host.out")
    drag_to 320 320 "$files/plain.wav"
    wait_for "drop "
    expect_line "drop {\"document\":\"$document\",\"href\":\"app://localhost/index.html\",\"paths\":[\"$files/plain.wav\"],\"y\":$((320 - $(menu_bar_height)))}"
    drag_to 600 10 "$files/.music/take one.wav"
    for _ in $(seq 100); do
      [ "$(grep -c '^drop ' "$work/host.out")" -ge 2 ] && break
      sleep 0.05
    done
    expect_line "drop {\"document\":\"$document\",\"href\":\"app://localhost/index.html\",\"paths\":[\"$files/.music/take one.wav\"],\"y\":$((10 - $(menu_bar_height)))}"
    drag_to 320 320 --uri "file://localhost$files/plain.wav"
    for _ in $(seq 100); do
      [ "$(grep -c '^drop ' "$work/host.out")" -ge 3 ] && break
      sleep 0.05
    done
    expect_line "drop {\"document\":\"$document\",\"href\":\"app://localhost/index.html\",\"paths\":[\"$files/plain.wav\"],\"y\":$((320 - $(menu_bar_height)))}"
    [ "$(grep -c '^drop ' "$work/host.out")" = 3 ] || fail "not three drops: $(grep '^drop ' "$work/host.out")"
    no_server_request
    ;;
  swap-race)
    mkdir -p "$files/music" "$files/.private"
    printf 'secret' >"$files/.private/secret.wav"
    printf 'public' >"$files/music/take.wav"
    ln -s "$files/.private/secret.wav" "$files/music/take.other"
    start_host swap-race "$files/music/take.wav" "$files/music/take.other"
    for _ in $(seq 1200); do
      grep -q '^race ' "$work/host.out" && break
      kill -0 "$host_pid" 2>/dev/null || fail "the host ended"
      sleep 0.05
    done
    race=$(sed -n 's/^race //p' "$work/host.out")
    swaps=$(sed -n 's/^swaps //p' "$work/host.out")
    [ -n "$race" ] || fail "the page never reported its fetches"
    echo "answers: $race; swaps: $swaps"
    [[ $race == *secret* ]] && fail "the refused file was served: $race"
    # Every answer is the allowed file or the refusal, and both were met.
    [ "$(node -e '
      const counts = JSON.parse(process.argv[1]);
      process.stdout.write(Object.keys(counts).sort().join("|"));' "$race")" = "200 public|403 " ] ||
      fail "the answers are not all the allowed file or the refusal: $race"
    [ "${swaps:-0}" -gt 1000 ] || fail "the path was hardly swapped ($swaps swaps)"
    ;;
  guard-page)
    start_host guard-page
    wait_for "reloaded "
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended"
    expect_line 'window-open "null"'
    expect_line 'still-here "app://localhost/index.html"'
    print=$(sed -n 's/^print //p' "$work/host.out")
    [ -n "$print" ] && [ "$print" = "$(sed -n 's/^print-call //p' "$work/host.out")" ] ||
      fail "window.print was not refused as its key is"
    [ -z "$(xdotool search --onlyvisible --name Print 2>/dev/null)" ] || fail "a print dialog opened"
    expect_line 'reloaded "app://localhost/index.html"'
    no_server_request
    ;;
  guard-bridge)
    start_host guard-bridge
    wait_for "still-answering "
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended"
    refused='{"status":400,"error":"the script bridge takes no HTTP requests: call window.__SHELL__.invoke"}'
    for what in blob form-with-file plain-fetch xhr-blob frame-blob frame-form url-object-second; do
      expect_line "$what $refused"
    done
    expect_line "worker ${refused%\}},\"webkit\":\"undefined\"}"
    grep -q '^url-object-first {"status":200,' "$work/host.out" || fail "the page file was not served"
    grep -q '^from-\(blob\|form\|plain\|xhr\|frame\|url\|bad-id\)' "$work/host.out" &&
      fail "an HTTP body or a malformed call was read"
    expect_line 'page-sees-handler "undefined"'
    expect_line 'frame-sees-handler "undefined"'
    for what in relay-deep-array relay-object relay-bad-id; do expect_line "$what \"no answer\""; done
    expect_line 'from-relay "sent"'
    expect_line 'relay-call {"answer":"[true,null]"}'
    expect_line 'frame-relay {"answer":"[true,\"AclHost\"]"}'
    too_long='the script-bridge message is longer than 1048576 characters'
    expect_line "relay-too-long {\"answer\":\"[false,\\\"$too_long\\\"]\"}"
    expect_line "invoke-too-long \"$too_long\""
    expect_line "world-post too-long [false,\"$too_long\"]"
    for what in object number bytes blob; do
      expect_line "world-post $what [false,\"a script-bridge message must be a string\"]"
    done
    grep -q '^relay-not-json {"answer":"\[false,\\"' "$work/host.out" || fail "no answer to a message that is no envelope"
    deep=$(sed -n 's/^emit-deep-invoke "\(.*\)"$/\1/p' "$work/host.out")
    [ -n "$deep" ] && expect_line "relay-emit-deep {\"answer\":\"[false,\\\"$deep\\\"]\"}"
    case $deep in *"nested deeper than"*) ;; *) fail "a deep emit was not refused as too deep" ;; esac
    expect_line 'deep-event 127'
    [ "$(grep -c '^deep-event ' "$work/host.out")" = 1 ] || fail "a deep event was delivered"
    expect_line 'emit-deepest-taken "resolved null"'
    expect_line 'invoke-blob "Blob payloads are not supported"'
    expect_line 'still-answering "resolved \"AclHost\""'
    ;;
  guard-menu)
    # A home of its own: WebKit would save a download there.
    export HOME=$work/home
    mkdir -p "$HOME"
    start_host guard-menu
    wait_for "ready "
    window=$(xdotool search --sync --name AclHost | head -n 1)
    bar=$(menu_bar_height)
    # Right-clicks at (x, y) of the page and waits for the host to print the menu shown.
    menu_at() {
      local shown
      shown=$(grep -c '^menu ' "$work/host.out")
      xdotool mousemove --window "$window" "$1" $((bar + $2)) click 3
      for _ in $(seq 60); do
        [ "$(grep -c '^menu ' "$work/host.out")" -gt "$shown" ] && return 0
        sleep 0.05
      done
      fail "no context menu at $1 $2"
    }
    menu_at 100 320  # the selected words first: a click on the link ends the selection
    xdotool key Escape
    menu_at 100 100
    xdotool key Escape
    # Every item offered, chosen in turn.
    for item in 1 2 3; do
      menu_at 100 100
      sleep 0.3
      for _ in $(seq $item); do xdotool key Down; done
      xdotool key Return
      sleep 0.5
      xdotool key Escape
    done
    reports=$(grep -c '^at ' "$work/host.out")
    sleep 1.5
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended"
    [ "$(grep -c '^at ' "$work/host.out")" -gt "$reports" ] || fail "the page stopped"
    [ "$(sed -n 's/^at //p' "$work/host.out" | sort -u)" = '"app://localhost/index.html"' ] ||
      fail "the page went elsewhere"
    [ "$(grep '^menu ' "$work/host.out" | head -n 1)" = "menu copy" ] || fail "the text's menu"
    [ "$(grep '^menu ' "$work/host.out" | tail -n +2 | sort -u)" = "menu copy-link-to-clipboard" ] ||
      fail "the link's menu"
    # The host's download may reach the server before its cancel does; nothing else may.
    ! grep '^server-request' "$work/host.out" | grep -vq ' /hook-download ' ||
      fail "a request reached the server"
    written=$(find "$HOME" -type f)
    [ -z "$written" ] || fail "files were written: $written"
    ;;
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
