/*
 * Turns a real frame into per-band magnitudes. ChromaTransform builds, for each semitone band, a
 * run of Hann weights over FFT bins, plus one shared FFTW plan; powerSpectrum and then
 * bandMagnitudes apply them using a caller-owned ChromaWorkspace. Both methods are const and write
 * only to the workspace and the caller's arrays. ChromaTransformFactory caches one transform per
 * distinct layout.
 */
#include "keyfinder/chroma_transform.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "keyfinder/exception.hpp"

namespace KeyFinder {

namespace {

// FFTW's planner is not thread-safe (only plan execution is), so creating and destroying plans
// is serialised across every KeyFinder of the process.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

ChromaWorkspace::ChromaWorkspace(unsigned fft_size)
    : fft_size_(fft_size),
      frame_(fftw_alloc_real(fft_size)),
      spectrum_(fftw_alloc_complex(fft_size / 2 + 1)) {
  // Frees both buffers before throwing if either allocation failed; n/2+1 complex bins is the
  // output size of an n-point real transform.
  if (!frame_ || !spectrum_) {
    fftw_free(frame_);
    fftw_free(spectrum_);
    throw std::bad_alloc();
  }
}

ChromaWorkspace::~ChromaWorkspace() {
  fftw_free(frame_);
  fftw_free(spectrum_);
}

ChromaTransform::ChromaTransform(const ChromaLayout& layout) : layout_(layout) {
  const unsigned n = layout.fft_size;
  if (n < 2 || (n & (n - 1)) != 0) throw Exception("FFT size must be a power of two");
  if (layout.frame_rate <= 0) throw Exception("Frame rate must be positive");

  // Example: a frame rate of 44100 and n of 16384 give bins about 2.69 Hz apart; bin n/2 sits at
  // the Nyquist frequency and is the last one any band may use.
  const double bin_hz = layout.frame_rate / n;
  const std::size_t last_bin = n / 2;
  kernel_.resize(layout.bands);
  for (unsigned k = 0; k < layout.bands; ++k) {
    // Hann weighting over the band in frequency, reaching the neighbouring band centres when
    // bandwidth is 1; never narrower than min_half_width bins, so low bands catch their partial.
    const double centre = layout.base_frequency * std::exp2(k / 12.0);
    const double min_half = layout.min_half_width * bin_hz;
    const double width = layout.bandwidth / 12;
    // With bandwidth 1 the width is a twelfth of an octave, so below reaches the previous semitone
    // centre (centre × 0.056) and above reaches the next (centre × 0.059).
    const double below = std::max(centre * (1 - std::exp2(-width)), min_half);
    const double above = std::max(centre * (std::exp2(width) - 1), min_half);
    // Bin 0 (DC) is never weighted; if first ends up past last, the band gets no weights and its
    // magnitude is then zero.
    const auto first =
        static_cast<std::size_t>(std::max(1.0, std::ceil((centre - below) / bin_hz)));
    const auto last =
        std::min(last_bin, static_cast<std::size_t>(std::floor((centre + above) / bin_hz)));
    Band& band = kernel_[k];
    band.first_bin = first;
    for (std::size_t j = first; j <= last; ++j) {
      const double offset = static_cast<double>(j) * bin_hz - centre;
      const double half = offset < 0 ? below : above;
      // Weight 1 at the centre, falling to 0 at centre ± half, with each side using its own
      // half-width.
      band.weights.push_back(0.5 * (1 + std::cos(std::numbers::pi * offset / half)));
    }
    // used_bins_ ends one past the highest bin any band reads.
    if (!band.weights.empty()) used_bins_ = std::max(used_bins_, first + band.weights.size());
  }

  ChromaWorkspace probe(n);
  std::lock_guard lock(planner_mutex());
  // Planned on a temporary workspace under the process-wide lock; FFTW_ESTIMATE plans without
  // timing runs on the arrays.
  plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), probe.frame_,
                               static_cast<fftw_complex*>(probe.spectrum_), FFTW_ESTIMATE);
  if (!plan_) throw Exception("FFT plan could not be created");
}

ChromaTransform::~ChromaTransform() {
  std::lock_guard lock(planner_mutex());
  fftw_destroy_plan(static_cast<fftw_plan>(plan_));
}

void ChromaTransform::powerSpectrum(ChromaWorkspace& workspace, double* power) const {
  if (workspace.fft_size_ != layout_.fft_size) throw Exception("Workspace of another size");
  auto* spectrum = static_cast<fftw_complex*>(workspace.spectrum_);
  // New-array execution: the plan is shared, the arrays are the workspace's own (fftw_malloc
  // alignment, as the plan expects).
  fftw_execute_dft_r2c(static_cast<fftw_plan>(plan_), workspace.frame_, spectrum);
  // power must hold n/2+1 entries, each the squared magnitude of one bin.
  for (std::size_t j = 0; j <= layout_.fft_size / 2; ++j) {
    power[j] = spectrum[j][0] * spectrum[j][0] + spectrum[j][1] * spectrum[j][1];
  }
}

void ChromaTransform::bandMagnitudes(const double* power, double* bands) const {
  for (std::size_t k = 0; k < kernel_.size(); ++k) {
    const Band& band = kernel_[k];
    double sum = 0;
    for (std::size_t i = 0; i < band.weights.size(); ++i) {
      sum += band.weights[i] * power[band.first_bin + i];
    }
    bands[k] = std::sqrt(sum);
  }
}

ChromaTransformFactory::ChromaTransformFactory() = default;
ChromaTransformFactory::~ChromaTransformFactory() = default;

const ChromaTransform& ChromaTransformFactory::getChromaTransform(const ChromaLayout& layout) {
  std::lock_guard lock(mutex_);
  for (const auto& transform : transforms_) {
    // Linear search under the lock; the returned reference stays valid as the vector grows,
    // because each transform lives behind its own unique_ptr.
    if (transform->layout() == layout) return *transform;
  }
  transforms_.push_back(std::make_unique<ChromaTransform>(layout));
  return *transforms_.back();
}

}  // namespace KeyFinder
