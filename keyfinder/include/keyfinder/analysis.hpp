#pragma once

// The estimation pipeline with its tunable parameters. KeyFinder::keyOfAudio runs it with the
// defaults; the tuning tool of the benchmarks runs it with others.
//
// 1. Mix to mono (samples that are not finite count as 0, the mean is taken out), low-pass and
//    decimate so that the six octaves of interest stay alias-free.
// 2. Short-time spectra (Blackman window, frames of about 1.5 s, hop a quarter frame), each
//    gathered into 72 semitone bands from A0 = 27.5 Hz, moved to the music's own tuning as the
//    spectral peaks of the whole input show it.
// 3. Explain each frame's bands as notes with decaying partials (non-negative least squares),
//    which keeps the third partial of a note from posing as its fifth.
// 4. Fold the notes into 12 pitch classes and score every frame against the 24 keys, reading the
//    key profile as the probability of each pitch class being present (Temperley's Bayesian
//    model), with the frame's chroma scaled to its maximum as the degree of presence.
// 5. Combine the frames under each global key with a hidden local key that may move to the
//    keys music usually visits (dominant, relative, subdominant, ...), so that a passage in a
//    neighbouring key counts for its home key rather than against it.
// The classic alternative to 4 and 5, the correlation of the summed chroma with the profiles,
// stays available for comparison.

#include <array>

#include "keyfinder/audio_data.hpp"
#include "keyfinder/chroma_transform.hpp"
#include "keyfinder/low_pass_filter.hpp"
#include "keyfinder/temporal_window.hpp"

namespace KeyFinder {

enum class Profile { krumhansl_kessler, temperley, aarden_essen, bellman_budge, diatonic };
enum class Compression { none, power, log };

struct AnalysisParameters {
  double min_decimated_rate = 5400;  // decimate by the largest factor keeping at least this
  double frame_seconds = 1.5;        // frame length, rounded to a power of two
  unsigned hop_divisor = 4;
  unsigned octaves = 6;
  double base_frequency = 27.5;
  double bandwidth = 1.0;       // half width of a band's weighting, in semitones
  double min_half_width = 1.5;  // in FFT bins
  bool estimate_tuning = true;  // move the bands to the music's tuning (to a cent)

  Compression compression = Compression::none;  // of the note magnitudes
  double power = 0.5;                           // exponent for Compression::power
  double log_gain = 100;                        // log(1 + gain * m) for Compression::log

  unsigned partials = 8;  // per note in the unmixing dictionary; 0: no unmixing
  double partial_decay = 0.6;
  unsigned unmix_iterations = 20;

  std::array<double, 8> octave_weights{1, 1, 1, 1, 1, 1, 1, 1};

  Profile major_profile = Profile::temperley;
  Profile minor_profile = Profile::temperley;
  unsigned harmonics = 1;  // partials per note in the profiles' templates
  double harmonic_decay = 0.6;

  bool presence_scoring = true;
  double presence_power = 1.0;  // presence = (chroma / frame maximum)^this
  double modulation = 0.1;      // probability of a local key other than the global one; 0: off
  double segment_seconds = 6;   // mean time a local key holds

  bool correlation = true;  // without presence scoring: Pearson correlation, else cosine

  double silence_rms = 1e-5;  // below this RMS the audio is taken as silent
  // Below this largest band magnitude of any frame (relative to the signal's level, where real
  // music reaches about 1) the audio carries no pitch: a click, a few samples, tens of
  // milliseconds of sound at the edge of the only frame.
  double min_pitch_level = 1e-4;
};

struct Analysis {
  static constexpr unsigned kSilenceKey = 24;
  unsigned key = kSilenceKey;
  double tuning = 0;                // semitones from A440, -0.5 to 0.5
  std::array<double, 24> scores{};  // by key number
  std::array<double, 12> chroma{};  // summed, pitch classes from A
};

struct Factories {
  LowPassFilterFactory& low_pass_filters;
  ChromaTransformFactory& chroma_transforms;
  TemporalWindowFactory& temporal_windows;
};

Analysis analyse(const AudioData& audio, const AnalysisParameters& parameters, Factories factories);

// The template of a key (pitch classes from the tonic) for a profile and harmonic content.
std::array<double, 12> keyTemplate(Profile profile, bool minor, unsigned harmonics,
                                   double harmonic_decay);

}  // namespace KeyFinder
