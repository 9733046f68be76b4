#!/usr/bin/env bash
# Speed of key estimation: makes a 5-minute MP3 (192 kbit/s, 44.1 kHz stereo) from a rendered
# corpus file looped with ffmpeg, then times the estimation on the excerpts' 1.2 million samples
# (goal 30 ms) and detect_key_from_file on the MP3 (goal 60 ms), medians of 21 runs.
# Usage: bench/key_speed.sh [WAV]   (default: the first file key_accuracy.sh rendered)
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/bench/key
wav=${1:-$(ls "$out"/dev-wav/*.wav 2>/dev/null | head -n 1)}
[ -n "$wav" ] || { echo "no WAV: run bench/key_accuracy.sh first or name one" >&2; exit 1; }
mp3=$out/five-minutes.mp3
ffmpeg -loglevel error -y -stream_loop -1 -i "$wav" -t 300 -c:a libmp3lame -b:a 192k "$mp3"
build/bench/key_speed "$mp3" 21
