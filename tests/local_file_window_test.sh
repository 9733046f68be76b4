#!/usr/bin/env bash
# Window tests of the local-file scheme and the drops, each under its own Xvfb:
#   swap-race   while the page fetches a path 2000 times, the host keeps exchanging it with a
#               symbolic link to a file in a dot folder: no answer carries that file's bytes;
#   other-host  a dragged file URI of another host is no drop; the same file as
#               file://localhost/ and a plain file drop reach the page.
# Usage: local_file_window_test.sh MODE HOST DRAG_SOURCE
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

# Waits up to $2 seconds (default 15) until the host printed a line beginning with $1.
wait_for() {
  for _ in $(seq $((${2:-15} * 20))); do
    grep -q "^$1" "$work/host.out" 2>/dev/null && return 0
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended"
    sleep 0.05
  done
  fail "the host never printed: $1"
}

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do
  [ -n "$(head -n 1 "$work/display" 2>/dev/null)" ] && break
  sleep 0.05
done
display=$(head -n 1 "$work/display")
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=:$display GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

start_host() {
  "$host" "$@" >"$work/host.out" 2>"$work/host.err" &
  host_pid=$!
  pids+=($host_pid)
}

# Drags from a new drag source at (1000, 100) with the arguments $@ onto the page at (320, 320).
drag() {
  "$drag_source" 1000 100 "$@" >"$work/source.log" 2>&1 &
  local source=$!
  pids+=($source)
  xdotool search --sync --name '^drag source$' >/dev/null
  sleep 0.5
  drag_gesture 1100 200 320 320
  sleep 0.5
  kill "$source" 2>/dev/null
  wait "$source" 2>/dev/null
  for _ in $(seq 100); do
    [ -z "$(xdotool search --name '^drag source$' 2>/dev/null)" ] && return 0
    sleep 0.05
  done
}

files=$work/files
mkdir -p "$files/music" "$files/.private"
printf 'secret' >"$files/.private/secret.wav"
printf 'public' >"$files/music/take.wav"
ln -s "$files/.private/secret.wav" "$files/music/take.other"

case $mode in
  swap-race)
    start_host swap-race "$files/music/take.wav" "$files/music/take.other"
    wait_for "race " 120
    race=$(sed -n 's/^race //p' "$work/host.out")
    swaps=$(sed -n 's/^swaps //p' "$work/host.out")
    echo "answers: $race; swaps: $swaps"
    [[ $race == *secret* ]] && fail "the refused file was served: $race"
    # Every answer is the allowed file or the refusal, and both were met.
    [ "$(node -e '
      const counts = JSON.parse(process.argv[1]);
      const kinds = Object.keys(counts).sort().join("|");
      process.stdout.write(kinds);' "$race")" = "200 public|403 " ] ||
      fail "the answers are not all the allowed file or the refusal: $race"
    [ "${swaps:-0}" -gt 1000 ] || fail "the path was hardly swapped ($swaps swaps)"
    ;;
  other-host)
    start_host drop
    wait_for "listening "
    drag --uri "file://otherhost$files/music/take.wav"
    sleep 1
    grep -q '^drop ' "$work/host.out" && fail "a file URI of another host was delivered"
    drag --uri "file://localhost$files/music/take.wav"
    wait_for "drop "
    grep -qxF "drop [\"$files/music/take.wav\"]" "$work/host.out" ||
      fail "the localhost file URI did not reach the page as its path"
    drag "$files/music/take.wav"
    for _ in $(seq 100); do
      [ "$(grep -c '^drop ' "$work/host.out")" -ge 2 ] && break
      sleep 0.05
    done
    [ "$(grep -c "^drop \[\"$files/music/take.wav\"\]" "$work/host.out")" = 2 ] ||
      fail "the plain file drop did not reach the page"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "PASS: $mode"
