/*
 * Builds Blackman-windowed sinc low-pass filters and applies them while decimating; a factory
 * caches one filter per (taps, cutoff) pair.
 */
#include "keyfinder/low_pass_filter.hpp"

#include <cmath>
#include <numbers>

#include "keyfinder/exception.hpp"

namespace KeyFinder {

LowPassFilter::LowPassFilter(unsigned taps, double cutoff) {
  // cutoff is a fraction of the sample rate, so it must lie strictly between 0 and the Nyquist
  // limit 0.5.
  if (taps == 0 || cutoff <= 0 || cutoff >= 0.5) throw Exception("Invalid low-pass filter");
  std::vector<double> h(taps);
  const double centre = (taps - 1) / 2.0;
  const double pi = std::numbers::pi;
  double sum = 0;
  for (unsigned i = 0; i < taps; ++i) {
    double t = i - centre;
    // At t = 0 the sinc takes its limit, 2 × cutoff; with an even tap count the centre falls
    // between taps and t is never 0.
    double sinc = t == 0 ? 2 * cutoff : std::sin(2 * pi * cutoff * t) / (pi * t);
    double phase = taps == 1 ? 0 : 2 * pi * i / (taps - 1);
    double blackman = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase);
    h[i] = sinc * blackman;
    sum += h[i];
  }
  coefficients_.resize(taps);
  // Dividing by the sum gives the filter a gain of exactly 1 at DC.
  for (unsigned i = 0; i < taps; ++i) coefficients_[i] = h[i] / sum;
}

std::vector<float> LowPassFilter::decimate(const double* input, std::size_t count,
                                           unsigned factor) const {
  if (factor == 0) throw Exception("Decimation factor must be at least 1");
  const std::size_t taps = coefficients_.size();
  const std::size_t half = (taps - 1) / 2;
  const double* h = coefficients_.data();
  // One output per factor inputs, rounded up: 10 inputs with factor 3 give outputs centred on 0,
  // 3, 6 and 9.
  std::vector<float> output((count + factor - 1) / factor);
  for (std::size_t i = 0; i < output.size(); ++i) {
    // Output i is centred on input i * factor; the taps reach from centre - half.
    std::size_t centre = i * factor;
    // The fast path runs only when every tap lands inside the input; otherwise the edge loop
    // treats samples before 0 or past count as zero.
    if (centre >= half && centre - half + taps <= count) {
      const double* x = input + (centre - half);
      double sum = 0;
#pragma omp simd reduction(+ : sum)
      for (std::size_t t = 0; t < taps; ++t) sum += h[t] * x[t];
      output[i] = static_cast<float>(sum);
    } else {
      double s = 0;
      for (std::size_t t = 0; t < taps; ++t) {
        std::size_t at = centre + t;  // index + half
        if (at >= half && at - half < count) s += h[t] * input[at - half];
      }
      output[i] = static_cast<float>(s);
    }
  }
  return output;
}

LowPassFilterFactory::LowPassFilterFactory() = default;
LowPassFilterFactory::~LowPassFilterFactory() = default;

const LowPassFilter& LowPassFilterFactory::getLowPassFilter(unsigned taps, double cutoff) {
  std::lock_guard lock(mutex_);
  auto& slot = filters_[{taps, cutoff}];
  if (!slot) slot = std::make_unique<LowPassFilter>(taps, cutoff);
  return *slot;
}

}  // namespace KeyFinder
