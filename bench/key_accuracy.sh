#!/usr/bin/env bash
# Accuracy of key estimation on the development key corpus: renders its MIDI files to WAV with
# FluidSynth (Debian packages fluidsynth and fluid-soundfont-gm, installed here when missing),
# runs detect_key_from_file on every file and scores the names with the corpus's scorer (MIREX
# weights: 1 same key, 0.5 fifth, 0.3 relative, 0.2 parallel).
# Usage: bench/key_accuracy.sh [CORPUS_DIR [SET]]   (default ../shared/keycorpus dev)
# Needs a built tree (scripts/build.sh). Predictions go to build/bench/key/SET-predictions.tsv.
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=$(realpath "${1:-../shared/keycorpus}")
set_name=${2:-dev}
out=build/bench/key
wav_dir=$out/$set_name-wav

missing=()
for pkg in fluidsynth fluid-soundfont-gm; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" = installed ] || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$out"
if [ "$(find "$wav_dir" -name '*.wav' 2>/dev/null | wc -l)" -lt \
     "$(find "$corpus/$set_name/midi" -name '*.mid' | wc -l)" ]; then
  sh "$corpus/render.sh" "$corpus/$set_name/midi" "$wav_dir"
fi

predictions=$out/$set_name-predictions.tsv
build/bench/key_detect "$wav_dir"/*.wav > "$predictions"
node "$corpus/score.js" "$corpus/$set_name/$set_name.tsv" "$predictions" --verbose
