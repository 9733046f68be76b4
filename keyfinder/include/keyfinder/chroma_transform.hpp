#pragma once

// The spectral front end: the power spectrum of one windowed frame (real FFT), and a kernel that
// gathers the spectrum's power into semitone bands. Transforms are built once per layout and cached
// by the factory for the life of its KeyFinder.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace KeyFinder {

// The layout of a chroma transform.
struct ChromaLayout {
  double frame_rate = 0;  // of the (decimated) signal
  unsigned fft_size = 0;  // frame length in samples, a power of two
  unsigned bands = 72;    // semitone bands, rising from base_frequency
  double base_frequency = 27.5;
  double bandwidth = 1.0;       // half width of a band's Hann weighting, in semitones
  double min_half_width = 1.5;  // lower limit of a band's half width, in FFT bins

  bool operator==(const ChromaLayout&) const = default;
};

// Scratch memory (FFT input and output) for one thread's use of a transform.
class ChromaWorkspace {
 public:
  explicit ChromaWorkspace(unsigned fft_size);
  ~ChromaWorkspace();
  ChromaWorkspace(const ChromaWorkspace&) = delete;
  ChromaWorkspace& operator=(const ChromaWorkspace&) = delete;

  // The frame to analyse: fft_size samples, filled by the caller.
  double* frame() { return frame_; }

 private:
  friend class ChromaTransform;
  unsigned fft_size_;
  double* frame_;
  void* spectrum_;  // fftw_complex[fft_size / 2 + 1]
};

class ChromaTransform {
 public:
  explicit ChromaTransform(const ChromaLayout& layout);
  ~ChromaTransform();
  ChromaTransform(const ChromaTransform&) = delete;
  ChromaTransform& operator=(const ChromaTransform&) = delete;

  const ChromaLayout& layout() const { return layout_; }

  // The power of bins 0 to fft_size / 2 of the frame that the workspace holds (the frame is
  // overwritten). Distinct workspaces may be used from several threads at once.
  void powerSpectrum(ChromaWorkspace& workspace, double* power) const;

  // The number of leading bins that bandMagnitudes reads.
  std::size_t usedBins() const { return used_bins_; }

  // Root of the kernel-weighted power of each band (layout.bands values).
  void bandMagnitudes(const double* power, double* bands) const;

 private:
  struct Band {
    std::size_t first_bin = 0;
    std::vector<double> weights;
  };
  ChromaLayout layout_;
  std::vector<Band> kernel_;
  std::size_t used_bins_ = 0;
  void* plan_ = nullptr;  // fftw_plan
};

class ChromaTransformFactory {
 public:
  ChromaTransformFactory();
  ~ChromaTransformFactory();
  ChromaTransformFactory(const ChromaTransformFactory&) = delete;
  ChromaTransformFactory& operator=(const ChromaTransformFactory&) = delete;

  const ChromaTransform& getChromaTransform(const ChromaLayout& layout);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<ChromaTransform>> transforms_;
};

}  // namespace KeyFinder
