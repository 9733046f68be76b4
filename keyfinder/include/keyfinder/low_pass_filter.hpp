#pragma once

// Anti-alias low-pass filters for decimation, designed once per (taps, cutoff) and cached by the
// factory for the life of its KeyFinder.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace KeyFinder {

// A linear-phase FIR low-pass filter (Blackman-windowed sinc, unity gain at 0 Hz).
class LowPassFilter {
 public:
  // cutoff: the -6 dB point as a fraction of the input rate (below 0.5).
  LowPassFilter(unsigned taps, double cutoff);

  // Filters `count` samples and keeps every `factor`-th output, centred so that output i
  // corresponds to input i * factor. The signal is taken as zero outside the input.
  std::vector<float> decimate(const double* input, std::size_t count, unsigned factor) const;

  const std::vector<double>& coefficients() const { return coefficients_; }

 private:
  std::vector<double> coefficients_;
};

class LowPassFilterFactory {
 public:
  LowPassFilterFactory();
  ~LowPassFilterFactory();
  LowPassFilterFactory(const LowPassFilterFactory&) = delete;
  LowPassFilterFactory& operator=(const LowPassFilterFactory&) = delete;

  const LowPassFilter& getLowPassFilter(unsigned taps, double cutoff);

 private:
  std::mutex mutex_;
  std::map<std::pair<unsigned, double>, std::unique_ptr<LowPassFilter>> filters_;
};

}  // namespace KeyFinder
