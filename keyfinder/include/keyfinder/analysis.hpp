#pragma once

// The estimation pipeline with its tunable parameters. KeyFinder::keyOfAudio runs it with the
// defaults; the tuning tool of the benchmarks runs it with others.
//
// 1. Mix to mono, low-pass and decimate so that the six octaves of interest stay alias-free.
// 2. Short-time spectra (Blackman window, frames of about 1.5 s, hop a quarter frame), each
//    gathered into 72 semitone bands from A0 = 27.5 Hz.
// 3. Compress the band magnitudes, remove the slowly varying spectral envelope, sum over time.
// 4. Fold into 12 pitch classes with octave weights and compare with 24 rotated key templates
//    (tonal hierarchy profiles, each note carrying its first harmonics) by correlation.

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
  unsigned filter_taps = 0;          // 0: derived from the transition band
  double frame_seconds = 1.5;        // frame length, rounded to a power of two
  unsigned hop_divisor = 4;
  unsigned octaves = 6;
  double base_frequency = 27.5;
  double bandwidth = 1.0;
  unsigned bands_per_semitone = 1;
  double min_half_width = 1.5;

  Compression compression = Compression::none;
  double power = 0.5;     // exponent for Compression::power
  double log_gain = 100;  // log(1 + gain * m / frame mean) for Compression::log
  double whitening = 0;   // exponent of the division by the local band mean
  unsigned whitening_radius = 6;
  bool normalise_frames = false;

  // Explain each frame's bands as notes with decaying partials (non-negative least squares by
  // multiplicative updates); the note activations replace the bands. 0 partials: off.
  unsigned partials = 8;
  double partial_decay = 0.6;
  unsigned unmix_iterations = 20;

  // Score frame by frame with the profile as probabilities of each pitch class being present
  // (the chroma scaled to its maximum gives the presence), instead of correlating the sum.
  bool presence_scoring = true;
  double presence_power = 1.0;
  double presence_floor = 0;        // relative level mapped to presence 0 (ramp to ceiling)
  double presence_ceiling = 1;      // relative level mapped to presence 1
  double presence_loudness = 0;     // frame weight: (frame level / mean level)^this

  // Passages may lie in related keys: a hidden local key, held for segment_seconds on average,
  // is drawn from the global key's modulation distribution (the global key itself with
  // probability 1 - modulation, the keys that music in it usually visits with the rest).
  // 0: off.
  double modulation = 0.1;
  double segment_seconds = 6;
  double frame_temperature = 1;  // frame scores are divided by this

  std::array<double, 8> octave_weights{1, 1, 1, 1, 1, 1, 1, 1};

  Profile major_profile = Profile::temperley;
  Profile minor_profile = Profile::temperley;
  unsigned harmonics = 1;  // partials per note in the templates
  double harmonic_decay = 0.6;
  bool correlation = true;  // Pearson correlation, else cosine similarity
  double minor_bias = 0;    // added to the minor keys' scores

  double silence_rms = 1e-5;  // below this RMS the audio is taken as silent
};

struct Analysis {
  unsigned key = kSilenceKey;
  std::array<double, 24> scores{};  // by key number
  std::array<double, 12> chroma{};  // pitch classes from A
  static constexpr unsigned kSilenceKey = 24;
};

struct Factories {
  LowPassFilterFactory& low_pass_filters;
  ChromaTransformFactory& chroma_transforms;
  TemporalWindowFactory& temporal_windows;
};

Analysis analyse(const AudioData& audio, const AnalysisParameters& parameters,
                 Factories factories);

// The template of a key (pitch classes from the tonic) for a profile and harmonic content.
std::array<double, 12> keyTemplate(Profile profile, bool minor, unsigned harmonics,
                                   double harmonic_decay);

}  // namespace KeyFinder
