/*
 * Caches Blackman windows by size, building each one once under the factory's lock.
 */
#include "keyfinder/temporal_window.hpp"

#include <cmath>
#include <numbers>

#include "keyfinder/exception.hpp"

namespace KeyFinder {

TemporalWindowFactory::TemporalWindowFactory() = default;
TemporalWindowFactory::~TemporalWindowFactory() = default;

const std::vector<double>& TemporalWindowFactory::getBlackmanWindow(unsigned size) {
  if (size == 0) throw Exception("Window size must be at least 1");
  std::lock_guard lock(mutex_);
  auto [it, inserted] = windows_.try_emplace(size);
  if (inserted) {
    std::vector<double>& w = it->second;
    w.resize(size);
    for (unsigned i = 0; i < size; ++i) {
      // Dividing by size rather than size − 1 makes the window periodic: w[0] is 0, and the last
      // point stays short of 0.
      double phase = 2 * std::numbers::pi * i / size;
      w[i] = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase);
    }
  }
  return it->second;
}

}  // namespace KeyFinder
