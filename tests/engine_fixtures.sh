#!/bin/sh
# Makes the engine's test files in DIR: exact-valued sources from our generator, and every
# supported container and codec made from them with ffmpeg.
#   engine_fixtures.sh GENERATOR DIR
set -eu
gen=$1
dir=$2
mkdir -p "$dir"
cd "$dir"
ff() { ffmpeg -nostdin -v error -y "$@"; }

"$gen" basic .

lossless() {
# Lossless copies of pattern.wav (stereo 16-bit, 1 s at 44.1 kHz): decode to the same values.
ff -i pattern.wav -c:a pcm_s16be pcm_s16be.aiff
ff -i pattern.wav -c:a pcm_s16le pcm_s16le_sowt.aiff
ff -i pattern.wav -c:a pcm_s24le pcm_s24le.wav
ff -i pattern.wav -c:a pcm_s24be pcm_s24be.aiff
ff -i pattern.wav -c:a pcm_s32le pcm_s32le.wav
ff -i pattern.wav -c:a pcm_s32be pcm_s32be.aiff
ff -i pattern.wav -c:a pcm_s8 pcm_s8.aiff
ff -i pattern.wav -c:a pcm_u8 pcm_u8.wav
ff -i pattern.wav -c:a pcm_f32le pcm_f32le.wav
ff -i pattern.wav -c:a pcm_f32be pcm_f32be.aiff
ff -i pattern.wav -c:a pcm_f64le pcm_f64le.caf
ff -i pattern.wav -c:a pcm_f64be pcm_f64be.aiff
ff -i pattern.wav -c:a pcm_s16le pcm_s16le.mkv
ff -i pattern.wav -c:a pcm_s24be pcm_s24be.mov
ff -i pattern.wav -frame_size 4096 flac.flac
ff -i pattern.wav -c:a flac flac.ogg
ff -i pattern.wav -c:a flac flac.mkv
ff -i pattern.wav -c:a alac alac.m4a
ff -i pattern.wav -c:a alac alac.caf
# Unsigned 16/24/32-bit PCM exists only in QuickTime lpcm entries; ffmpeg writes those above
# 65535 Hz, so the pattern is relabelled to 96 kHz (no resampling) and then made unsigned.
for b in 16 24 32; do
  for e in le be; do
    ff -i pattern.wav -af asetrate=96000 -c:a pcm_s$b$e signed_$b$e.mov
    "$gen" unsigned-lpcm signed_$b$e.mov pcm_u$b$e.mov
    rm signed_$b$e.mov
  done
done
"$gen" prepend-id3 flac.flac big_id3.flac 1500000
"$gen" corrupt-flac flac.flac corrupt.flac
# FFmpeg's AIFF reader returns a COMM frame count above 2^31 - 1 as its error code.
for count in fffffffe ffffffff fffffff3 fffffffb; do
  "$gen" aiff-frames pcm_s16be.aiff frames_$count.aiff $count
done
"$gen" caf-short-pakt alac.caf short_pakt.caf 3
}

lossy() {
# Lossy codecs of a 1-s stereo 440 Hz tone at amplitude 0.5.
ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=44100:d=1" -c:a pcm_s16le tone.wav
ff -i tone.wav -c:a aac aac.aac
ff -i tone.wav -c:a aac aac.m4a
ff -i tone.wav -c:a aac aac.mkv
"$gen" adts-to-caf aac.aac aac.caf
ff -i tone.wav -c:a adpcm_ms adpcm_ms.wav
ff -i tone.wav -c:a adpcm_ima_wav adpcm_ima_wav.wav
ff -i tone.wav -c:a adpcm_ima_qt adpcm_ima_qt.aiff
ff -i tone.wav -c:a adpcm_ima_qt adpcm_ima_qt.caf
ff -i tone.wav -c:a libmp3lame mp3.mp3
ff -i tone.wav -c:a libmp3lame -write_xing 0 mp3_noxing.mp3
ff -i tone.wav -ar 22050 -c:a libmp3lame mp3_mpeg2.mp3
ff -i tone.wav -ar 11025 -c:a libmp3lame mp3_mpeg25.mp3
ff -i tone.wav -c:a libmp3lame mp3.mov
ff -i tone.wav -c:a mp2 mp2.mp2
ff -i tone.wav -c:a mp2 mp2.mkv
ff -i tone.wav -c:a libvorbis vorbis.ogg
ff -i tone.wav -c:a libvorbis vorbis.webm
ff -i tone.wav -c:a pcm_alaw alaw.wav
ff -i tone.wav -c:a pcm_mulaw mulaw.caf

# Edge cases.
ff -i tone.wav -c:a libopus opus.ogg
ff -f lavfi -i testsrc=d=1:s=64x64 -i tone.wav -map 0:v -map 1:a -c:v mpeg4 -c:a aac video_first.mp4
ff -i pattern.wav -i rate48k.wav -map 0:a -map 1:a -c:a pcm_s16le two_tracks.mkv
ff -f lavfi -i color=c=red:s=32x32:d=1 -frames:v 1 cover.png
ff -i tone.wav -i cover.png -map 0:a -map 1:v -c:v copy -disposition:v attached_pic \
  -c:a libmp3lame cover.mp3
ff -i pattern.wav -af atrim=end_sample=1000 short.flac
echo "This is not audio, whatever its name says." > text.mp3
: > empty.wav
}

seeking() {
# Seek-path checks: 5 s of a tone with a slowly changing level, in the lossy formats.
ff -f lavfi -i "aevalsrc=0.8*sin(2*PI*440*t)*(0.55+0.45*sin(2*PI*0.7*t))|0.6*sin(2*PI*660*t):s=44100:d=5" \
  -c:a pcm_s16le swell.wav
ff -i swell.wav -c:a libmp3lame swell.mp3
ff -i swell.wav -c:a aac swell.m4a
ff -i swell.wav -c:a libvorbis swell.ogg
ff -i swell.wav -c:a libvorbis swell.mkv
ff -i swell.wav -c:a mp2 swell_mp2.mkv
ff -i swell.wav -c:a flac swell.flac
ff -i swell.wav -c:a alac swell.caf
}

keys() {
# Key excerpts: three chirps that never repeat, stereo; 300000 frames of PCM (shorter than an
# excerpt), and 1500000 frames (three excerpts apart) in the seeking lossy formats.
chirps="0.25*sin(2*PI*(200*t+3*t*t)+1)+0.2*sin(2*PI*(523*t+7*t*t)+2)+0.1*sin(2*PI*(1500*t-4*t*t)+3)"
chirps() { echo "aevalsrc=$chirps|0.8*($chirps):s=$1"; }
ff -f lavfi -i "$(chirps 22050)" -af atrim=end_sample=300000 -c:a pcm_s16le key_short_22k.wav
ff -f lavfi -i "$(chirps 44100)" -af atrim=end_sample=1500000 -c:a libmp3lame key_chirps.mp3
ff -f lavfi -i "$(chirps 48000)" -af atrim=end_sample=1500000 -c:a aac key_chirps_48k.m4a
ff -f lavfi -i "$(chirps 22050)" -af atrim=end_sample=1500000 -c:a libvorbis key_chirps_22k.ogg
}

music() {
# 20 s of plucked-string music in D major (sharp attacks, a decoder state that matters) in every
# container that reports a frame count, for the seek path; and at -66 dBFS RMS, a quiet track.
"$gen" music music.wav -20
ff -i music.wav -c:a libmp3lame music.mp3
ff -i music.wav -c:a libmp3lame music_mp3.mov
# AAC without noise substitution: the decoder draws that noise from a generator whose state no
# seek restores.
ff -i music.wav -c:a aac -aac_pns 0 music_aac.m4a
ff -i music.wav -c:a aac -aac_pns 0 music_aac.mkv
ff -i music.wav -c:a aac -aac_pns 0 music_aac.aac
"$gen" adts-to-caf music_aac.aac music_aac.caf
ff -i music.wav -c:a mp2 music_mp2.mkv
ff -i music.wav -c:a libvorbis music_vorbis.mkv
ff -i music.wav -c:a libvorbis music.ogg
ff -i music.wav -c:a flac music.flac
ff -i music.wav -c:a alac music_alac.m4a
ff -i music.wav -c:a alac music_alac.caf
ff -i music.wav -c:a pcm_s16be music.aiff
"$gen" music quiet.wav -66
ff -i quiet.wav -c:a libmp3lame quiet.mp3
ff -i quiet.wav -c:a flac quiet.flac
}

# Five independent groups at once; the script fails if any group fails.
lossless & a=$!
lossy & b=$!
seeking & c=$!
keys & d=$!
music & e=$!
wait $a && wait $b && wait $c && wait $d && wait $e
