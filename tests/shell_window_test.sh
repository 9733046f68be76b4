#!/usr/bin/env bash
# Window tests of the real program under a private Xvfb display.
# Usage: shell_window_test.sh <case> <program> [<helper> [<drag source>]]
# The helper is the X11 close tool, or for no-thread the library that refuses big stacks.
set -uo pipefail
source "$(dirname "$0")/drag_gesture.sh"
case_name=$1
program=$2
helper=${3:-}
drag_source=${4:-}

tmp=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*" >&2
  [ -f "$tmp/stderr" ] && sed 's/^/  program stderr: /' "$tmp/stderr" >&2
  exit 1
}

# A display of our own, numbered by Xvfb, so tests run in parallel. -noreset: the server must
# not reset when its last client (xdpyinfo, the drag source) disconnects, or the program's
# connection made at that moment is refused.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 200); do [ "$(wc -l <"$tmp/display" 2>/dev/null)" = 1 ] && break; sleep 0.05; done
  export DISPLAY=:$(head -n1 "$tmp/display" 2>/dev/null)
  xdpyinfo >/dev/null 2>&1
}
start_xvfb || fail "Xvfb did not start"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

start_program() {
  "$program" >"$tmp/stdout" 2>"$tmp/stderr" &
  app_pid=$!
}

# The ids of visible windows titled exactly $1.
windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }

wait_window() {
  for _ in $(seq 300); do
    ids=$(windows_named "$1")
    [ -n "$ids" ] && { echo "$ids"; return 0; }
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Waits until the window's picture shows more than a few colours (the page is drawn).
wait_rendered() {
  for _ in $(seq 100); do
    import -window "$1" "$tmp/shot.png" 2>/dev/null
    # Below the menu bar: the web view alone.
    colours=$(convert "$tmp/shot.png" -crop 800x900+0+40 -format "%k" info: 2>/dev/null || echo 0)
    [ "${colours:-0}" -gt 20 ] && return 0
    sleep 0.2
  done
  return 1
}

main_window() {
  win=$(wait_window Marvoquelin) || fail "no window titled Marvoquelin"
  [ "$(echo "$win" | wc -l)" -eq 1 ] || fail "more than one window: $win"
  echo "$win"
}

# Waits (up to 10 s) for the program to end with exit status $1.
expect_exit() {
  for _ in $(seq 200); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end"
  wait "$app_pid"
  status=$?
  app_pid=
  [ "$status" = "$1" ] || fail "exit status $status, expected $1"
}

# The window's width and height, "WxH".
geometry_of() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'; }

case $case_name in
  window)
    # 800 x 950 is the web view's size: the window is taller by its menu bar (some 20-30 px).
    start_program
    win=$(main_window) || exit 1
    geometry=$(geometry_of "$win")
    [ "${geometry%x*}" = 800 ] && [ "${geometry#*x}" -gt 960 ] && [ "${geometry#*x}" -lt 1000 ] ||
      fail "window is $geometry"
    wait_rendered "$win" || fail "the page was not drawn"
    "$helper" "$win"
    expect_exit 0
    ;;
  quit-key)
    start_program
    win=$(main_window) || exit 1
    wait_rendered "$win" || fail "the page was not drawn"
    xdotool windowfocus --sync "$win" key ctrl+q
    expect_exit 0
    ;;
  close-menu)
    # File > Close Window through the menu bar: F10 opens the first submenu.
    start_program
    win=$(main_window) || exit 1
    wait_rendered "$win" || fail "the page was not drawn"
    xdotool windowfocus --sync "$win" key F10
    sleep 0.3
    xdotool key Right
    sleep 0.3
    xdotool key Down Return
    expect_exit 0
    ;;
  menu)
    # F10 opens the first submenu; Right walks the menu bar. Each of the six titles opens a
    # popup of its own below the bar, sized by its items.
    start_program
    win=$(main_window) || exit 1
    wait_rendered "$win" || fail "the page was not drawn"
    xdotool windowfocus --sync "$win" key F10
    popups=()
    for _ in 1 2 3 4 5 6; do
      popup=
      for _ in $(seq 40); do
        popup=$(for w in $(xdotool search --onlyvisible --maxdepth 1 --class "" 2>/dev/null); do
                  [ "$w" = "$win" ] || xwininfo -id "$w" | awk '/-geometry/{print $2}'
                done | grep -v -e '^1280x1024' | head -n1)
        [ -n "$popup" ] && [[ " ${popups[*]} " != *" $popup "* ]] && break
        sleep 0.05
      done
      popups+=("$popup")
      xdotool key Right
    done
    # WxH+X+Y: x grows from one title to the next; File and View hold one item each.
    xs=$(printf '%s\n' "${popups[@]}" | sed 's/.*x[0-9]*+\([0-9]*\)+.*/\1/' | tr '\n' ' ')
    hs=($(printf '%s\n' "${popups[@]}" | sed 's/^[0-9]*x\([0-9]*\)+.*/\1/'))
    [ "$(printf '%s\n' $xs | sort -n -u | tr '\n' ' ')" = "$xs" ] || fail "popups: ${popups[*]}"
    [ "${#popups[@]}" -eq 6 ] && [ "${hs[1]}" = "${hs[3]}" ] && [ "${hs[4]}" -gt "${hs[1]}" ] &&
      [ "${hs[0]}" -gt "${hs[4]}" ] && [ "${hs[2]}" -gt "${hs[0]}" ] || fail "popups: ${popups[*]}"
    xdotool key Escape
    "$helper" "$win"
    expect_exit 0
    ;;
  about-menu)
    # The first item of the first submenu is About; its dialog shows the product's name and
    # version (read from its picture).
    start_program
    win=$(main_window) || exit 1
    wait_rendered "$win" || fail "the page was not drawn"
    xdotool windowfocus --sync "$win" key F10
    sleep 0.3
    xdotool key Down Return
    about=$(wait_window "About Marvoquelin") || fail "no About dialog"
    sleep 0.5
    import -window "$about" "$tmp/about.png"
    OMP_THREAD_LIMIT=1 timeout 20 tesseract "$tmp/about.png" - 2>/dev/null >"$tmp/about.txt"
    grep -qx 'Marvoquelin' "$tmp/about.txt" && grep -qx '0\.1\.0' "$tmp/about.txt" ||
      fail "the About dialog reads: $(tr '\n' ' ' <"$tmp/about.txt")"
    kill "$app_pid"
    ;;
  bridge)
    start_program
    win=$(main_window) || exit 1
    for _ in $(seq 200); do
      grep -q '^report:' "$tmp/stdout" && break
      sleep 0.05
    done
    expected='report:ok:{"text":"hé"} ok:{"bytes":3} err:Command no_such_command not found err:Command plugin:nowhere|nothing not allowed by ACL ok:1'
    actual=$(grep '^report:' "$tmp/stdout" | head -n1)
    [ "$actual" = "$expected" ] || fail "page reported '$actual'"
    # The web view keeps the configured 800 x 950 below the menu bar.
    for _ in $(seq 200); do
      grep -q '^report:view' "$tmp/stdout" && break
      sleep 0.05
    done
    view=$(sed -n 's/^report:view //p' "$tmp/stdout")
    [ "$view" = 800x950 ] || fail "the web view is '$view'"
    geometry=$(geometry_of "$win")
    [ "${geometry%x*}" = 800 ] && [ "${geometry#*x}" -gt 950 ] || fail "window is $geometry"
    # A worker still holds the page's fixture_hold call: the close does not wait for it.
    "$helper" "$win"
    expect_exit 0
    ;;
  failing-context)
    start_program
    expect_exit 101
    expected="thread 'create the generated app context' failed: injected context failure
failed to create the generated application context"
    [ "$(cat "$tmp/stderr")" = "$expected" ] || fail "unexpected standard error"
    ;;
  drop)
    # A file in a folder whose name begins with "." is dropped on the page: the page gets the
    # file-drop event and can fetch the file through its local-file URL at once.
    mkdir -p "$tmp/.music"
    file="$tmp/.music/take 1.wav"
    head -c 1234 /dev/zero >"$file"
    start_program
    win=$(main_window) || exit 1
    for _ in $(seq 200); do
      grep -q '^report:' "$tmp/stdout" && break
      sleep 0.05
    done
    "$drag_source" 900 0 "$file" 2>/dev/null &
    drag_pid=$!
    wait_window "drag source" >/dev/null || fail "no drag source window"
    sleep 0.3
    drag_gesture 1000 100 400 400
    for _ in $(seq 100); do
      grep -q '^report:drop' "$tmp/stdout" && break
      sleep 0.05
    done
    kill "$drag_pid" 2>/dev/null
    actual=$(grep '^report:drop' "$tmp/stdout" | head -n1)
    [ "$actual" = "report:drop file-drop $file 1234" ] || fail "page reported '$actual'"
    "$helper" "$win"
    expect_exit 0
    ;;
  no-thread)
    # The context-creation thread cannot get its 8 MiB stack ($3: a library refusing it).
    LD_PRELOAD=$helper start_program
    expect_exit 101
    expected="thread 'main' failed: unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)"
    [ "$(cat "$tmp/stderr")" = "$expected" ] || fail "unexpected standard error"
    [ -z "$(windows_named Marvoquelin)" ] || fail "a window was shown"
    ;;
  no-display)
    # The application cannot be built without a display: start-up fails before any window.
    DISPLAY= start_program
    expect_exit 101
    expected="thread 'main' failed: error while running the application: cannot open a display"
    [ "$(cat "$tmp/stderr")" = "$expected" ] || fail "unexpected standard error"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "ok ($case_name)"
