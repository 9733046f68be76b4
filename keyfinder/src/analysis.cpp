#include "keyfinder/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "keyfinder/key_finder.hpp"

namespace KeyFinder {

namespace {

// Tonal hierarchy profiles, pitch classes from the tonic: Krumhansl and Kessler (1982) probe-tone
// ratings; Temperley (2007) from the Kostka-Payne corpus; Aarden (2003) from the Essen folk
// songs; Bellman (2005) from Budge's chord statistics; and the plain diatonic scale.
struct ProfilePair {
  std::array<double, 12> major, minor;
};

const ProfilePair& profile_pair(Profile profile) {
  static const ProfilePair krumhansl_kessler{
      {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88},
      {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17}};
  static const ProfilePair temperley{
      {0.748, 0.060, 0.488, 0.082, 0.670, 0.460, 0.096, 0.715, 0.104, 0.366, 0.057, 0.400},
      {0.712, 0.084, 0.474, 0.618, 0.049, 0.460, 0.105, 0.747, 0.404, 0.067, 0.133, 0.330}};
  static const ProfilePair aarden_essen{{17.7661, 0.145624, 14.9265, 0.160186, 19.8049, 11.3587,
                                         0.291248, 22.062, 0.145624, 8.15494, 0.232998, 4.95122},
                                        {18.2648, 0.737619, 14.0499, 16.8599, 0.702494, 14.4362,
                                         0.702494, 18.6161, 4.56621, 1.93186, 7.37619, 1.75623}};
  static const ProfilePair bellman_budge{
      {16.80, 0.86, 12.95, 1.41, 13.49, 11.93, 1.25, 20.28, 1.80, 8.04, 0.62, 10.57},
      {18.16, 0.69, 12.99, 13.34, 1.07, 11.15, 1.38, 21.07, 7.49, 1.53, 0.92, 10.21}};
  static const ProfilePair diatonic{{1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1},
                                    {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1}};
  switch (profile) {
    case Profile::krumhansl_kessler:
      return krumhansl_kessler;
    case Profile::temperley:
      return temperley;
    case Profile::aarden_essen:
      return aarden_essen;
    case Profile::bellman_budge:
      return bellman_budge;
    case Profile::diatonic:
      return diatonic;
  }
  throw Exception("Unknown profile");
}

double similarity(const std::array<double, 12>& a, const std::array<double, 12>& b,
                  bool correlation) {
  double mean_a = 0, mean_b = 0;
  if (correlation) {
    mean_a = std::accumulate(a.begin(), a.end(), 0.0) / 12;
    mean_b = std::accumulate(b.begin(), b.end(), 0.0) / 12;
  }
  double ab = 0, aa = 0, bb = 0;
  for (int i = 0; i < 12; ++i) {
    double x = a[i] - mean_a, y = b[i] - mean_b;
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The power of two nearest to value on a logarithmic scale.
unsigned nearest_power_of_two(double value) {
  unsigned n = 1;
  while (n * std::sqrt(2.0) < value && n < (1u << 30)) n <<= 1;
  return n;
}

// Mono mix of the interleaved samples, without what carries no pitch: a sample that is not
// finite counts as 0 (one NaN or infinity would otherwise spread over every spectrum), and the
// mean, a constant offset, is taken out (so that a constant signal is silence, and the edges of
// an offset signal do not pose as a click).
std::vector<double> centred_mono_mix(const AudioData& audio) {
  const unsigned channels = audio.getChannels();
  const std::size_t frames = audio.getFrameCount();
  std::vector<double> mono(frames);
  const double* samples = audio.samples();
  const double scale = 1.0 / channels;
  double total = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    double sum = 0;
    for (unsigned c = 0; c < channels; ++c) {
      const double x = samples[i * channels + c];
      if (std::isfinite(x)) sum += x;
    }
    mono[i] = sum * scale;
    total += mono[i];
  }
  const double mean = total / static_cast<double>(frames);
  for (double& x : mono) x -= mean;
  return mono;
}

template <class Sample>
double rms_of(const Sample* signal, std::size_t count) {
  double energy = 0;
  for (std::size_t i = 0; i < count; ++i) energy += static_cast<double>(signal[i]) * signal[i];
  return count == 0 ? 0 : std::sqrt(energy / static_cast<double>(count));
}

// The tuning of the music in semitones from the bands' grid (-0.5 to 0.5): the circular mean of
// the grid deviations of the spectral peaks (parabolic interpolation on the log power), each
// weighted by its magnitude.
double estimate_tuning(const std::vector<double>& power, double bin_hz, double low_hz,
                       double high_hz, double grid_hz) {
  const auto first = std::max<std::size_t>(1, static_cast<std::size_t>(low_hz / bin_hz));
  const auto last = std::min(power.size() - 2, static_cast<std::size_t>(high_hz / bin_hz));
  if (first > last) return 0;
  const double loudest = *std::max_element(power.begin() + first, power.begin() + last + 1);
  if (!(loudest > 0)) return 0;
  double re = 0, im = 0;
  for (std::size_t j = first; j <= last; ++j) {
    const double b = power[j];
    if (!(b > loudest * 1e-4) || b <= power[j - 1] || b < power[j + 1]) continue;
    const double a = std::log(power[j - 1] + 1e-300), c = std::log(power[j + 1] + 1e-300);
    const double l = std::log(b);
    const double curve = a - 2 * l + c;
    const double delta = curve < 0 ? 0.5 * (a - c) / curve : 0;
    const double semitones = 12 * std::log2((static_cast<double>(j) + delta) * bin_hz / grid_hz);
    const double weight = std::sqrt(b);
    re += weight * std::cos(2 * std::numbers::pi * semitones);
    im += weight * std::sin(2 * std::numbers::pi * semitones);
  }
  return re == 0 && im == 0 ? 0 : std::atan2(im, re) / (2 * std::numbers::pi);
}

// Explains band magnitudes as non-negative activations of notes whose partials fall in the bands
// above them (decaying geometrically), by multiplicative updates for the least-squares fit.
class NoteUnmixer {
 public:
  NoteUnmixer(unsigned bands, unsigned partials, double decay, unsigned iterations)
      : notes_(bands), iterations_(iterations), numerator_(bands), model_(bands) {
    for (unsigned j = 0; j < bands; ++j) {
      double weight = 1;
      for (unsigned h = 1; h <= partials; ++h, weight *= decay) {
        auto band = j + static_cast<unsigned>(std::lround(12 * std::log2(h)));
        if (band < bands) notes_[j].push_back({band, weight});
      }
    }
  }

  // Replaces the band magnitudes by the note activations.
  void unmix(std::vector<double>& m) {
    const std::size_t bands = notes_.size();
    std::vector<double>& activation = activation_;
    activation.assign(bands, 0.0);
    for (std::size_t j = 0; j < bands; ++j) {
      numerator_[j] = 0;
      for (const Partial& q : notes_[j]) numerator_[j] += q.weight * m[q.band];
      activation[j] = numerator_[j];
    }
    for (unsigned it = 0; it < iterations_; ++it) {
      std::fill(model_.begin(), model_.end(), 0.0);
      for (std::size_t j = 0; j < bands; ++j) {
        for (const Partial& q : notes_[j]) model_[q.band] += q.weight * activation[j];
      }
      for (std::size_t j = 0; j < bands; ++j) {
        double denominator = 0;
        for (const Partial& q : notes_[j]) denominator += q.weight * model_[q.band];
        activation[j] *= numerator_[j] / (denominator + 1e-12);
      }
    }
    m.swap(activation);
  }

 private:
  struct Partial {
    std::size_t band;
    double weight;
  };
  std::vector<std::vector<Partial>> notes_;
  unsigned iterations_;
  std::vector<double> numerator_, model_, activation_;
};

// Per-frame log-likelihood of the 24 keys under the presence model.
class PresenceModel {
 public:
  explicit PresenceModel(const std::array<double, 12> (&templates)[2], bool probabilities) {
    for (int mode = 0; mode < 2; ++mode) {
      const double peak = *std::max_element(templates[mode].begin(), templates[mode].end());
      for (int pc = 0; pc < 12; ++pc) {
        // Profiles that are not probabilities already are scaled to a most likely 0.95.
        double q = probabilities ? templates[mode][pc] : templates[mode][pc] / peak * 0.95;
        q = std::clamp(q, 0.01, 0.99);
        log_present_[mode][pc] = std::log(q);
        log_absent_[mode][pc] = std::log(1 - q);
      }
    }
  }

  // presence: 0 to 1 per pitch class from A.
  std::array<double, 24> scores(const std::array<double, 12>& presence) const {
    std::array<double, 24> result;
    for (unsigned tonic = 0; tonic < 12; ++tonic) {
      for (unsigned mode = 0; mode < 2; ++mode) {
        double score = 0;
        for (unsigned pc = 0; pc < 12; ++pc) {
          const double x = presence[(tonic + pc) % 12];
          score += x * log_present_[mode][pc] + (1 - x) * log_absent_[mode][pc];
        }
        result[2 * tonic + mode] = score;
      }
    }
    return result;
  }

 private:
  std::array<std::array<double, 12>, 2> log_present_{}, log_absent_{};
};

// Log probability of local key `local` within global key `global` (key numbers): the global key
// keeps 1 - modulation; the rest goes to the keys that music in that key usually visits.
double log_modulation(unsigned global, unsigned local, double modulation) {
  if (global == local) return std::log(1 - modulation);
  const unsigned tonic = global / 2, up = ((local / 2) + 12 - tonic) % 12;
  const bool minor = global % 2, local_minor = local % 2;
  // (interval above the tonic, local mode minor?, share of the modulation)
  struct Relation {
    unsigned interval;
    bool minor;
    double share;
  };
  static const Relation from_major[] = {{7, false, 0.35}, {9, true, 0.2}, {5, false, 0.15},
                                        {2, true, 0.1},   {4, true, 0.1}, {0, true, 0.05}};
  static const Relation from_minor[] = {{3, false, 0.35}, {7, true, 0.2},   {5, true, 0.15},
                                        {8, false, 0.1},  {10, false, 0.1}, {0, false, 0.05}};
  const Relation* relations = minor ? from_minor : from_major;
  for (int i = 0; i < 6; ++i) {
    if (relations[i].interval == up && relations[i].minor == local_minor) {
      return std::log(modulation * relations[i].share);
    }
  }
  return std::log(modulation * 0.05 / 17);
}

// Log-likelihood of the frames under each global key: a hidden local key that stays from frame
// to frame or, with probability `change`, is drawn anew from the global key's modulation
// distribution (forward algorithm).
std::array<double, 24> modulation_scores(const std::vector<std::array<double, 24>>& frames,
                                         double modulation, double change) {
  // Frame likelihoods relative to the frame's best key (the offsets are common to all global
  // keys and added back at the end), so the recursion runs in plain probabilities.
  std::vector<std::array<double, 24>> likelihood(frames.size());
  double offset = 0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const double best = *std::max_element(frames[f].begin(), frames[f].end());
    offset += best;
    for (unsigned l = 0; l < 24; ++l) likelihood[f][l] = std::exp(frames[f][l] - best);
  }
  std::array<double, 24> result{};
  std::array<double, 24> prior, alpha;
  for (unsigned g = 0; g < 24; ++g) {
    for (unsigned l = 0; l < 24; ++l) prior[l] = std::exp(log_modulation(g, l, modulation));
    double log_total = offset;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      // alpha sums to 1 here: the mass that moves (change) is spread by the prior.
      double sum = 0;
      for (unsigned l = 0; l < 24; ++l) {
        const double before = f == 0 ? prior[l] : (1 - change) * alpha[l] + change * prior[l];
        alpha[l] = before * likelihood[f][l];
        sum += alpha[l];
      }
      for (double& a : alpha) a /= sum;
      log_total += std::log(sum);
    }
    result[g] = log_total;
  }
  return result;
}

}  // namespace

std::array<double, 12> keyTemplate(Profile profile, bool minor, unsigned harmonics,
                                   double harmonic_decay) {
  const ProfilePair& pair = profile_pair(profile);
  const std::array<double, 12>& weights = minor ? pair.minor : pair.major;
  std::array<double, 12> result{};
  for (int note = 0; note < 12; ++note) {
    double amplitude = 1;
    for (unsigned h = 1; h <= std::max(1u, harmonics); ++h) {
      int offset = static_cast<int>(std::lround(12 * std::log2(h)));
      result[(note + offset) % 12] += weights[note] * amplitude;
      amplitude *= harmonic_decay;
    }
  }
  return result;
}

Analysis analyse(const AudioData& audio, const AnalysisParameters& p, Factories factories) {
  Analysis result;
  if (audio.getFrameCount() == 0) return result;
  const unsigned rate = audio.getFrameRate();
  if (rate == 0) throw Exception("Frame rate not set");

  const std::size_t frames = audio.getFrameCount();
  std::vector<double> mixed = centred_mono_mix(audio);
  const double* mono = mixed.data();
  if (!(rms_of(mono, frames) >= p.silence_rms)) return result;

  // Decimation: the bands reach top_hz; what lies between the new Nyquist frequency and
  // new_rate - top_hz folds back above the bands, so that is the transition band.
  const unsigned bands = 12 * p.octaves;
  const double top_hz = p.base_frequency * std::exp2((bands - 1 + p.bandwidth) / 12);
  const unsigned factor =
      std::max(1u, static_cast<unsigned>(std::floor(rate / p.min_decimated_rate)));
  const double new_rate = static_cast<double>(rate) / factor;
  std::vector<float> signal;
  if (factor > 1) {
    const double transition = std::max(new_rate - 2 * top_hz, new_rate * 0.05) / rate;
    // A Blackman-windowed sinc needs about 5.5 / transition taps for its roll-off.
    const unsigned taps = static_cast<unsigned>(std::ceil(5.5 / transition)) | 1u;
    const LowPassFilter& filter = factories.low_pass_filters.getLowPassFilter(taps, 0.5 / factor);
    signal = filter.decimate(mono, frames, factor);
  } else {
    signal.assign(mono, mono + frames);
  }
  mixed = {};
  const double rms = rms_of(signal.data(), signal.size());
  if (!(rms > 0)) return result;

  ChromaLayout layout;
  layout.frame_rate = new_rate;
  layout.fft_size = nearest_power_of_two(p.frame_seconds * new_rate);
  layout.bands = bands;
  layout.base_frequency = p.base_frequency;
  layout.bandwidth = p.bandwidth;
  layout.min_half_width = p.min_half_width;
  const std::vector<double>& window = factories.temporal_windows.getBlackmanWindow(layout.fft_size);
  const std::size_t n = layout.fft_size;
  const std::size_t hop = std::max<std::size_t>(1, n / std::max(1u, p.hop_divisor));
  // The power spectra of all frames, up to the bins that the bands can reach (moved by up to half
  // a semitone for the tuning, they reach 3% further). Frames start every hop while they fit; a
  // signal shorter than a frame gives one zero-padded frame.
  const ChromaTransform& untuned = factories.chroma_transforms.getChromaTransform(layout);
  const std::size_t stored = std::min<std::size_t>(n / 2 + 1, untuned.usedBins() * 17 / 16 + 4);
  std::vector<double> spectra;
  {
    ChromaWorkspace workspace(layout.fft_size);
    std::vector<double> power(n / 2 + 1);
    for (std::size_t start = 0;; start += hop) {
      double* frame = workspace.frame();
      for (std::size_t i = 0; i < n; ++i) {
        frame[i] = start + i < signal.size() ? signal[start + i] * window[i] : 0.0;
      }
      untuned.powerSpectrum(workspace, power.data());
      spectra.insert(spectra.end(), power.begin(), power.begin() + stored);
      if (start + hop + n > signal.size()) break;
    }
  }
  const std::size_t frame_count = spectra.size() / stored;

  if (p.estimate_tuning) {
    std::vector<double> total(stored, 0.0);
    for (std::size_t f = 0; f < frame_count; ++f) {
      for (std::size_t j = 0; j < stored; ++j) total[j] += spectra[f * stored + j];
    }
    const double bin_hz = new_rate / static_cast<double>(n);
    const double tuning =
        estimate_tuning(total, bin_hz, p.base_frequency, top_hz, p.base_frequency);
    // Whole cents, so that the transforms cached for a KeyFinder stay few.
    result.tuning = std::round(tuning * 100) / 100;
    layout.base_frequency = p.base_frequency * std::exp2(result.tuning / 12);
  }
  const ChromaTransform& transform = factories.chroma_transforms.getChromaTransform(layout);
  if (transform.usedBins() > stored) throw Exception("Tuned bands reach past the stored spectra");
  // Band magnitudes relative to the signal level, so that the analysis is level-independent.
  const double reference = rms * std::accumulate(window.begin(), window.end(), 0.0) / 2;

  NoteUnmixer unmixer(bands, p.partials, p.partial_decay, p.unmix_iterations);
  const std::array<double, 12> templates[2] = {
      keyTemplate(p.major_profile, false, p.harmonics, p.harmonic_decay),
      keyTemplate(p.minor_profile, true, p.harmonics, p.harmonic_decay)};
  const PresenceModel presence_model(templates, p.major_profile == Profile::temperley &&
                                                    p.minor_profile == Profile::temperley &&
                                                    p.harmonics <= 1);
  std::vector<std::array<double, 24>> frame_scores;

  std::vector<double> magnitudes(bands);
  double pitch_level = 0;  // the largest band magnitude of any frame
  for (std::size_t f = 0; f < frame_count; ++f) {
    magnitudes.resize(bands);
    transform.bandMagnitudes(&spectra[f * stored], magnitudes.data());
    for (double& m : magnitudes) {
      m /= reference;
      pitch_level = std::max(pitch_level, m);
    }
    if (p.partials > 0) unmixer.unmix(magnitudes);
    for (double& m : magnitudes) {
      if (p.compression == Compression::power) m = std::pow(m, p.power);
      if (p.compression == Compression::log) m = std::log1p(p.log_gain * m);
    }

    std::array<double, 12> chroma{};
    for (unsigned k = 0; k < bands; ++k) {
      chroma[k % 12] += magnitudes[k] * p.octave_weights[std::min(k / 12, 7u)];
    }
    for (unsigned pc = 0; pc < 12; ++pc) result.chroma[pc] += chroma[pc];
    const double peak = *std::max_element(chroma.begin(), chroma.end());
    if (p.presence_scoring && peak > 0) {
      for (double& c : chroma) c = std::pow(c / peak, p.presence_power);
      frame_scores.push_back(presence_model.scores(chroma));
    }
  }
  if (!(pitch_level >= p.min_pitch_level)) return result;
  if (!(*std::max_element(result.chroma.begin(), result.chroma.end()) > 0)) return result;

  if (p.presence_scoring) {
    if (frame_scores.empty()) return result;
    const double change = std::min(1.0, static_cast<double>(hop) / new_rate / p.segment_seconds);
    if (p.modulation > 0) {
      result.scores = modulation_scores(frame_scores, p.modulation, change);
    } else {
      for (const auto& frame : frame_scores) {
        for (unsigned k = 0; k < 24; ++k) result.scores[k] += frame[k];
      }
    }
  } else {
    for (unsigned tonic = 0; tonic < 12; ++tonic) {
      std::array<double, 12> rotated;
      for (unsigned pc = 0; pc < 12; ++pc) rotated[pc] = result.chroma[(tonic + pc) % 12];
      for (unsigned mode = 0; mode < 2; ++mode) {
        result.scores[2 * tonic + mode] = similarity(rotated, templates[mode], p.correlation);
      }
    }
  }
  result.key = static_cast<unsigned>(std::max_element(result.scores.begin(), result.scores.end()) -
                                     result.scores.begin());
  return result;
}

}  // namespace KeyFinder
