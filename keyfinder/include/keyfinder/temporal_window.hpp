#pragma once

// Analysis windows for the short-time spectra, built once per size and cached by the factory
// for the life of its KeyFinder.

#include <map>
#include <mutex>
#include <vector>

namespace KeyFinder {

class TemporalWindowFactory {
 public:
  TemporalWindowFactory();
  ~TemporalWindowFactory();
  TemporalWindowFactory(const TemporalWindowFactory&) = delete;
  TemporalWindowFactory& operator=(const TemporalWindowFactory&) = delete;

  // A Blackman window of `size` points (periodic form, for spectral analysis). The reference
  // stays valid for the life of the factory.
  const std::vector<double>& getBlackmanWindow(unsigned size);

 private:
  std::mutex mutex_;
  std::map<unsigned, std::vector<double>> windows_;
};

}  // namespace KeyFinder
