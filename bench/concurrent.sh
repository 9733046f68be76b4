#!/usr/bin/env bash
# Many calls at once: for each of several formats of a generated 60-second track, runs
# `marvoquelin-invoke --concurrent 64` of get_waveform (2000 bins) and of analyze_track, checks
# that all 64 calls are answered "ok" and the harness ends with status 0, and reports its wall
# time and peak resident memory. Then runs ROUNDS rounds of 64 mixed calls over all the files
# inside one process (concurrent_rss) and reports resident memory at the start, at the peak and
# after the rounds. When the fuzz preset's build holds concurrent_rss (address and leak
# sanitizers), three rounds also run there and end with a leak check.
# Usage: bench/concurrent.sh [ROUNDS]   (default 10; needs the default build)
set -uo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-10}
invoke=build/tools/marvoquelin-invoke
rss=build/bench/concurrent_rss
[ -x "$invoke" ] && [ -x "$rss" ] || cmake --build --preset default --target marvoquelin-invoke concurrent_rss || exit 1
command -v /usr/bin/time >/dev/null || apt-get install -y --no-install-recommends time >/dev/null

out=build/bench/concurrent
mkdir -p "$out"
# A chord progression (15 s per chord, three plucked notes mixed), stereo 44.1 kHz 16-bit,
# then encoded in each format.
if [ ! -f "$out/track.wav" ]; then
  parts=()
  for chord in "A3 C#4 E4" "D3 F#4 A4" "E3 G#4 B4" "A3 C#4 E4"; do
    notes=()
    for note in $chord; do
      notes+=("$out/note${#notes[@]}.wav")
      sox -q -n -r 44100 -c 1 -b 16 "${notes[-1]}" synth 15 pluck "$note"
    done
    parts+=("$out/part${#parts[@]}.wav")
    sox -q -m "${notes[@]}" -c 2 "${parts[-1]}" gain -n -3
    rm -f "${notes[@]}"
  done
  sox -q "${parts[@]}" "$out/track.wav"
  rm -f "${parts[@]}"
fi
files=()
for spec in "track.mp3|-c:a libmp3lame -b:a 192k" "track.flac|-c:a flac" "track.ogg|-c:a libvorbis" \
            "track.m4a|-c:a aac -b:a 160k" "track.wav|"; do
  name=${spec%%|*} options=${spec#*|}
  if [ -n "$options" ] && [ ! -f "$out/$name" ]; then
    # shellcheck disable=SC2086
    ffmpeg -nostdin -loglevel error -y -i "$out/track.wav" $options "$out/$name" || exit 1
  fi
  files+=("$PWD/$out/$name")
done

status=0
printf '%-11s %-14s %8s %9s %14s\n' file command answered wall peak_rss_KiB
for file in "${files[@]}"; do
  for command in get_waveform analyze_track; do
    payload="{\"path\":\"$file\"}"
    [ "$command" = get_waveform ] && payload="{\"path\":\"$file\",\"bins\":2000}"
    /usr/bin/time -f '%e %M' -o "$out/time" "$invoke" --concurrent 64 "$command" "$payload" \
      > "$out/answers" 2> "$out/stderr"
    code=$?
    ok=$(grep -c '^ok ' "$out/answers")
    read -r wall peak < "$out/time"
    printf '%-11s %-14s %5s/64 %8ss %14s\n' "$(basename "$file")" "$command" "$ok" "$wall" "$peak"
    if [ "$code" -ne 0 ] || [ "$ok" -ne 64 ]; then
      status=1
      echo "  exit status $code; first answers:"; head -n 3 "$out/answers" | cut -c1-200
      head -n 5 "$out/stderr"
    fi
  done
done

echo "in one process: $rounds rounds of 64 calls (get_waveform and analyze_track over the files)"
"$rss" "$rounds" 64 2000 "${files[@]}" || status=1
# With one malloc arena the memory the allocator keeps for its many per-thread arenas is out
# of the figures, which leaves what the program itself holds after each round.
echo "the same with MALLOC_ARENA_MAX=1"
MALLOC_ARENA_MAX=1 "$rss" "$rounds" 64 2000 "${files[@]}" || status=1
sanitized=build-fuzz/bench/concurrent_rss
if [ -x "$sanitized" ]; then
  echo "with the address and leak sanitizers: 3 rounds and a leak check"
  ASAN_OPTIONS=detect_leaks=1 "$sanitized" 3 64 2000 "${files[@]}" | grep -E '^(round|summary|leak)' ||
    status=1
fi
exit $status
