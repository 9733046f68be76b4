#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into DIR (default build-fuzz/seeds):
#   media/  tiny files (a quarter second at 8 kHz, mono and stereo) of every container and
#           codec the media layer accepts, a few it refuses, and an ID3-tagged MP3; each file
#           is prefixed with the byte that fuzz_media reads as the bin count
#   ipc/, local_path/  a few hand-made requests
# plus the regression inputs kept in tests/fixtures/fuzz/<target>/.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build-fuzz/seeds}
rm -rf "$out" && mkdir -p "$out"/{media,ipc,local_path} "$out/tmp"
tmp=$out/tmp

sox -n -r 8000 -c 1 -b 16 "$tmp/mono.wav" synth 0.25 sine 440 gain -3
sox -n -r 8000 -c 2 -b 16 "$tmp/stereo.wav" synth 0.25 sine 440 sine 660 gain -3

# name | input | ffmpeg output options
while IFS='|' read -r name input options; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  ffmpeg -nostdin -loglevel error -y -i "$tmp/$input.wav" $options "$tmp/$name"
done <<'LIST'
pcm_s16.wav|mono|-c:a pcm_s16le
pcm_u8.wav|stereo|-c:a pcm_u8
pcm_f32.wav|mono|-c:a pcm_f32le
adpcm_ms.wav|stereo|-c:a adpcm_ms
adpcm_ima.wav|mono|-c:a adpcm_ima_wav
s24.aiff|stereo|-c:a pcm_s24be
ima_qt.mov|mono|-c:a adpcm_ima_qt
pcm.caf|mono|-c:a pcm_s16le
alac.caf|stereo|-c:a alac
alac.m4a|mono|-c:a alac
aac.m4a|stereo|-c:a aac -b:a 32k
aac.aac|mono|-c:a aac -b:a 24k
mono.flac|mono|-c:a flac
stereo.flac|stereo|-c:a flac -compression_level 0
mp3.mp3|stereo|-c:a libmp3lame -b:a 32k
mp2.mp2|mono|-c:a mp2 -b:a 32k
vorbis.ogg|stereo|-c:a libvorbis -q:a 0
flac.ogg|mono|-c:a flac
vorbis.webm|mono|-c:a libvorbis -q:a 0
flac.mka|stereo|-c:a flac
pcm.mkv|mono|-c:a pcm_s16le
opus.ogg|mono|-c:a libopus -b:a 16k
tagged.mp3|mono|-c:a libmp3lame -b:a 32k -metadata title=seed -id3v2_version 3
LIST

for f in "$tmp"/*.*; do
  case $f in */mono.wav|*/stereo.wav) continue ;; esac
  { printf '\x07'; cat "$f"; } > "$out/media/$(basename "$f")"
done
printf '\x07' > "$out/media/empty"

# fuzz_ipc and fuzz_local_path read their fields through FuzzedDataProvider, which takes the
# choices from the end of the input; these are whole messages a mutation can start from.
printf '{"cmd":"greet","type":"application/json","text":"{\\"name\\":\\"Ann\\"}"}' > "$out/ipc/greet"
printf '{"cmd":"get_waveform","type":"application/json","text":"{\\"path\\":\\"/x.mp3\\",\\"bins\\":9}"}' \
  > "$out/ipc/get_waveform"
printf '{"cmd":"plugin:fs|read_dir","type":"application/json","text":"{\\"path\\":\\"/tmp\\"}"}' \
  > "$out/ipc/read_dir"
printf '{"cmd":"plugin:event|listen","type":"application/json","text":"{\\"event\\":\\"e\\",\\"target\\":{\\"kind\\":\\"Any\\"},\\"handler\\":3}"}' \
  > "$out/ipc/listen"
printf '{"cmd":"x","type":"application/octet-stream","base64":"AP8Q"}' > "$out/ipc/bytes"
printf '%%2Ftmp%%2Fa%%20b%%25.wav' > "$out/local_path/encoded"
printf 'bytes=0-10' > "$out/local_path/range"

for target in media ipc local_path; do
  kept=tests/fixtures/fuzz/$target
  [ -d "$kept" ] && cp "$kept"/* "$out/$target/" 2>/dev/null || true
done
rm -rf "$tmp"
ls "$out"/media | wc -l | xargs echo "media seeds:"
