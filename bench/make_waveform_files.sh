#!/bin/sh
# Makes the waveform benchmark's files: 44.1 kHz stereo music-like audio (stepping chords with
# a slow swell and noise bursts) of MINUTES minutes, in every format the benchmark measures.
#   make_waveform_files.sh DIR MINUTES
set -eu
dir=$1
minutes=$2
mkdir -p "$dir"
cd "$dir"
ff() { ffmpeg -nostdin -v error -y "$@"; }
base=m$minutes
seconds=$((minutes * 60))

# A 5-s piece, looped: the chord root steps every 1.25 s, the level swells, a noise burst
# every 2.5 s; the right channel is a fifth above.
if [ ! -f "$base.wav" ]; then
  ff -f lavfi -i "aevalsrc='(0.30*sin(2*PI*(220+55*floor(4*t/5))*t)+0.2*sin(2*PI*(330+55*floor(4*t/5))*t))*(0.6+0.4*sin(2*PI*0.37*t))+0.25*lt(mod(t,2.5),0.08)*(random(0)*2-1)|0.35*sin(2*PI*(330+82*floor(4*t/5))*t)*(0.6+0.4*cos(2*PI*0.23*t))+0.2*lt(mod(t+1,2.5),0.06)*(random(1)*2-1):s=44100:d=5'" \
    -c:a pcm_s16le piece.wav
  ff -stream_loop -1 -i piece.wav -t "$seconds" -c:a pcm_s16le "$base.wav"
  rm piece.wav
fi

enc() {
  out=$1
  shift
  [ -f "$out" ] || ff -i "$base.wav" "$@" "$out"
}
enc "$base.mp3" -c:a libmp3lame -b:a 192k &
enc "$base.flac" -c:a flac &
enc "$base.aiff" -c:a pcm_s16be &
enc "${base}_aac.m4a" -c:a aac -b:a 192k &
enc "${base}_alac.m4a" -c:a alac &
enc "$base.ogg" -c:a libvorbis -q:a 5 &
enc "$base.mkv" -c:a libvorbis -q:a 5 &
enc "$base.caf" -c:a alac &
wait
