#include "keyfinder/analysis.hpp"

#include <algorithm>
#include <cmath>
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
  static const ProfilePair aarden_essen{
      {17.7661, 0.145624, 14.9265, 0.160186, 19.8049, 11.3587, 0.291248, 22.062, 0.145624,
       8.15494, 0.232998, 4.95122},
      {18.2648, 0.737619, 14.0499, 16.8599, 0.702494, 14.4362, 0.702494, 18.6161, 4.56621,
       1.93186, 7.37619, 1.75623}};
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
  static const Relation from_major[] = {{7, false, 0.35}, {9, true, 0.2},  {5, false, 0.15},
                                        {2, true, 0.1},   {4, true, 0.1},  {0, true, 0.05}};
  static const Relation from_minor[] = {{3, false, 0.35}, {7, true, 0.2},  {5, true, 0.15},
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
// to frame or, with probability hop / segment length, is drawn anew from the global key's
// modulation distribution (forward algorithm).
std::array<double, 24> modulation_scores(const std::vector<std::array<double, 24>>& frames,
                                         const AnalysisParameters& p, double hop_seconds) {
  const double change = std::min(1.0, hop_seconds / p.segment_seconds);
  std::array<double, 24> result{};
  std::array<double, 24> prior, alpha, next;
  for (unsigned g = 0; g < 24; ++g) {
    for (unsigned l = 0; l < 24; ++l) prior[l] = log_modulation(g, l, p.modulation);
    for (unsigned l = 0; l < 24; ++l) alpha[l] = prior[l] + frames[0][l] / p.frame_temperature;
    for (std::size_t f = 1; f < frames.size(); ++f) {
      // Mass that moves: change times the total, spread by the prior.
      double peak = *std::max_element(alpha.begin(), alpha.end());
      double total = 0;
      for (double a : alpha) total += std::exp(a - peak);
      const double moving = std::log(change) + peak + std::log(total);
      for (unsigned l = 0; l < 24; ++l) {
        double stay = std::log(1 - change) + alpha[l];
        double arrive = moving + prior[l];
        double hi = std::max(stay, arrive);
        next[l] = hi + std::log(std::exp(stay - hi) + std::exp(arrive - hi)) +
                  frames[f][l] / p.frame_temperature;
      }
      alpha = next;
    }
    double peak = *std::max_element(alpha.begin(), alpha.end());
    double total = 0;
    for (double a : alpha) total += std::exp(a - peak);
    result[g] = peak + std::log(total);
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
  const unsigned channels = audio.getChannels();
  const std::size_t frames = audio.getFrameCount();
  if (frames == 0) return result;
  const unsigned rate = audio.getFrameRate();
  if (rate == 0) throw Exception("Frame rate not set");

  // Mono mix.
  std::vector<float> mono(frames);
  const double* samples = audio.samples();
  double energy = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    double sum = 0;
    for (unsigned c = 0; c < channels; ++c) sum += samples[i * channels + c];
    double x = sum / channels;
    mono[i] = static_cast<float>(x);
    energy += x * x;
  }
  const double rms = std::sqrt(energy / static_cast<double>(frames));
  if (!(rms >= p.silence_rms)) return result;

  // Decimation: the bands reach top_hz; whatever lies between the new Nyquist frequency and
  // new_rate - top_hz folds back above the bands, so that is the transition band.
  const unsigned bands = 12 * p.octaves;
  const unsigned bps = std::max(1u, p.bands_per_semitone);
  const unsigned sub_bands = bands * bps;
  const double top_hz = p.base_frequency * std::exp2((bands - 0.5 + p.bandwidth / bps) / 12);
  const unsigned factor =
      std::max(1u, static_cast<unsigned>(std::floor(rate / p.min_decimated_rate)));
  const double new_rate = static_cast<double>(rate) / factor;
  std::vector<float> signal;
  if (factor > 1) {
    const double transition = std::max(new_rate - 2 * top_hz, new_rate * 0.05) / rate;
    unsigned taps = p.filter_taps;
    if (taps == 0) taps = static_cast<unsigned>(std::ceil(5.5 / transition)) | 1u;
    const LowPassFilter& filter =
        factories.low_pass_filters.getLowPassFilter(taps, 0.5 / factor);
    signal = filter.decimate(mono.data(), mono.size(), factor);
  } else {
    signal = std::move(mono);
  }

  // Short-time spectra gathered into semitone bands.
  ChromaLayout layout;
  layout.frame_rate = new_rate;
  layout.fft_size = nearest_power_of_two(p.frame_seconds * new_rate);
  layout.bands = sub_bands;
  layout.bands_per_semitone = bps;
  layout.base_frequency = p.base_frequency;
  layout.bandwidth = p.bandwidth;
  layout.min_half_width = p.min_half_width;
  const ChromaTransform& transform = factories.chroma_transforms.getChromaTransform(layout);
  const std::vector<double>& window =
      factories.temporal_windows.getBlackmanWindow(layout.fft_size);
  const std::size_t n = layout.fft_size;
  const std::size_t hop = std::max<std::size_t>(1, n / std::max(1u, p.hop_divisor));
  const double window_sum = std::accumulate(window.begin(), window.end(), 0.0);
  const double reference = rms * window_sum / 2;

  // Note dictionary for unmixing: note j sounds in its own centre band and its partials' bands.
  struct Partial {
    unsigned band;
    double weight;
  };
  std::vector<std::vector<Partial>> notes(bands);
  if (p.partials > 0) {
    for (unsigned j = 0; j < bands; ++j) {
      double w = 1;
      for (unsigned h = 1; h <= p.partials; ++h, w *= p.partial_decay) {
        auto band = j * bps + (bps - 1) / 2 +
                    static_cast<unsigned>(std::lround(12.0 * bps * std::log2(h)));
        if (band < sub_bands) notes[j].push_back({band, w});
      }
    }
  }
  std::vector<double> activation(bands), numerator(bands), model(sub_bands);
  // Sub-band magnitudes in, note magnitudes (bands values) out.
  auto unmix = [&](std::vector<double>& m) {
    for (unsigned j = 0; j < bands; ++j) {
      numerator[j] = 0;
      for (const Partial& q : notes[j]) numerator[j] += q.weight * m[q.band];
      activation[j] = numerator[j];
    }
    for (unsigned it = 0; it < p.unmix_iterations; ++it) {
      std::fill(model.begin(), model.end(), 0.0);
      for (unsigned j = 0; j < bands; ++j) {
        for (const Partial& q : notes[j]) model[q.band] += q.weight * activation[j];
      }
      for (unsigned j = 0; j < bands; ++j) {
        double denominator = 0;
        for (const Partial& q : notes[j]) denominator += q.weight * model[q.band];
        activation[j] *= numerator[j] / (denominator + 1e-12);
      }
    }
    m.assign(activation.begin(), activation.end());
  };

  const std::array<double, 12> templates[2] = {
      keyTemplate(p.major_profile, false, p.harmonics, p.harmonic_decay),
      keyTemplate(p.minor_profile, true, p.harmonics, p.harmonic_decay)};
  std::array<std::array<double, 12>, 2> log_present{}, log_absent{};
  for (int mode = 0; mode < 2; ++mode) {
    double peak = *std::max_element(templates[mode].begin(), templates[mode].end());
    for (int pc = 0; pc < 12; ++pc) {
      double q = std::clamp(templates[mode][pc] / peak * 0.95, 0.01, 0.99);
      if (!p.harmonics || (p.harmonics == 1 && p.major_profile == Profile::temperley)) {
        q = std::clamp(templates[mode][pc], 0.01, 0.99);
      }
      log_present[mode][pc] = std::log(q);
      log_absent[mode][pc] = std::log(1 - q);
    }
  }
  std::array<double, 24> presence_scores{};
  std::vector<std::array<double, 24>> frame_scores;

  ChromaWorkspace workspace(layout.fft_size);
  std::vector<double> magnitudes(sub_bands), shaped(bands), total(bands, 0.0);
  std::size_t start = 0;
  do {
    double* frame = workspace.frame();
    for (std::size_t i = 0; i < n; ++i) {
      frame[i] = start + i < signal.size() ? signal[start + i] * window[i] : 0.0;
    }
    magnitudes.resize(sub_bands);
    transform.bandMagnitudes(workspace, magnitudes.data());
    for (unsigned k = 0; k < sub_bands; ++k) magnitudes[k] /= reference;
    if (p.partials > 0) {
      unmix(magnitudes);
    } else if (bps > 1) {
      for (unsigned j = 0; j < bands; ++j) {
        double sum = 0;
        for (unsigned b = 0; b < bps; ++b) sum += magnitudes[j * bps + b];
        magnitudes[j] = sum;
      }
      magnitudes.resize(bands);
    }
    for (unsigned k = 0; k < bands; ++k) {
      double m = magnitudes[k];
      switch (p.compression) {
        case Compression::none:
          break;
        case Compression::power:
          m = std::pow(m, p.power);
          break;
        case Compression::log:
          m = std::log1p(p.log_gain * m);
          break;
      }
      magnitudes[k] = m;
    }
    if (p.whitening > 0) {
      const int radius = static_cast<int>(p.whitening_radius);
      for (int k = 0; k < static_cast<int>(bands); ++k) {
        int lo = std::max(0, k - radius), hi = std::min(static_cast<int>(bands) - 1, k + radius);
        double local = 0;
        for (int j = lo; j <= hi; ++j) local += magnitudes[j];
        local /= hi - lo + 1;
        shaped[k] = local > 0 ? magnitudes[k] / std::pow(local, p.whitening) : 0;
      }
    } else {
      shaped = magnitudes;
    }
    double frame_total = 1;
    if (p.normalise_frames) {
      frame_total = std::accumulate(shaped.begin(), shaped.end(), 0.0);
      if (frame_total <= 0) frame_total = 1;
    }
    for (unsigned k = 0; k < bands; ++k) total[k] += shaped[k] / frame_total;
    if (p.presence_scoring) {
      std::array<double, 12> chroma{};
      for (unsigned k = 0; k < bands; ++k) {
        chroma[k % 12] += shaped[k] * p.octave_weights[std::min<std::size_t>(k / 12, 7)];
      }
      double peak = *std::max_element(chroma.begin(), chroma.end());
      if (peak > 0) {
        double level = 0;
        for (double c : chroma) level += c;
        double weight = p.presence_loudness != 0 ? std::pow(level, p.presence_loudness) : 1;
        for (double& c : chroma) {
          double x = (c / peak - p.presence_floor) / (p.presence_ceiling - p.presence_floor);
          c = std::pow(std::clamp(x, 0.0, 1.0), p.presence_power);
        }
        frame_scores.emplace_back();
        for (unsigned tonic = 0; tonic < 12; ++tonic) {
          for (unsigned mode = 0; mode < 2; ++mode) {
            double score = 0;
            for (unsigned pc = 0; pc < 12; ++pc) {
              double x = chroma[(tonic + pc) % 12];
              score += x * log_present[mode][pc] + (1 - x) * log_absent[mode][pc];
            }
            presence_scores[2 * tonic + mode] += weight * score;
            frame_scores.back()[2 * tonic + mode] = weight * score;
          }
        }
      }
    }
    start += hop;
  } while (start + n <= signal.size());

  // Fold into pitch classes (band 0 is A) and compare with the rotated templates.
  for (unsigned k = 0; k < bands; ++k) {
    result.chroma[k % 12] += total[k] * p.octave_weights[std::min<std::size_t>(k / 12, 7)];
  }
  if (*std::max_element(result.chroma.begin(), result.chroma.end()) <= 0) return result;
  if (p.presence_scoring && p.modulation > 0 && !frame_scores.empty()) {
    presence_scores =
        modulation_scores(frame_scores, p, static_cast<double>(hop) / layout.frame_rate);
  }
  double best = -1e300;
  for (unsigned tonic = 0; tonic < 12; ++tonic) {
    std::array<double, 12> rotated;
    for (unsigned mode = 0; mode < 2; ++mode) {
      for (unsigned pc = 0; pc < 12; ++pc) rotated[pc] = result.chroma[(tonic + pc) % 12];
      double score = p.presence_scoring ? presence_scores[2 * tonic + mode]
                                        : similarity(rotated, templates[mode], p.correlation);
      if (mode == 1) score += p.minor_bias;
      result.scores[2 * tonic + mode] = score;
      if (score > best) {
        best = score;
        result.key = 2 * tonic + mode;
      }
    }
  }
  return result;
}

}  // namespace KeyFinder
