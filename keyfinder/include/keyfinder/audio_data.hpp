#pragma once

// The samples that the key finder analyses: interleaved 64-bit floats with their frame rate and
// channel count. Samples are written through a write iterator after room has been made for them
// with addToSampleCount. Misuse (no channels, a count past 32 bits, writing past the end) throws
// KeyFinder::Exception.

#include <vector>

#include "keyfinder/exception.hpp"

namespace KeyFinder {

class AudioData {
 public:
  AudioData() = default;

  unsigned getFrameRate() const { return frame_rate_; }
  void setFrameRate(unsigned frame_rate) { frame_rate_ = frame_rate; }

  // The channel count; samples are interleaved frame after frame. At least 1.
  unsigned getChannels() const { return channels_; }
  void setChannels(unsigned channels);

  unsigned getSampleCount() const { return static_cast<unsigned>(samples_.size()); }
  // Whole frames held (a trailing partial frame is not counted).
  unsigned getFrameCount() const { return getSampleCount() / channels_; }

  // Makes room for `count` more samples (zeros) at the end.
  void addToSampleCount(unsigned count);

  // Places the write iterator on the first sample.
  void resetIterators() { write_index_ = 0; }
  // Moves the write iterator on; it may stand just past the last sample, not further.
  void advanceWriteIterator(unsigned by = 1);
  // Stores a sample where the write iterator stands.
  void setSampleAtWriteIterator(double sample);

  double getSample(unsigned index) const;
  const double* samples() const { return samples_.data(); }

 private:
  unsigned frame_rate_ = 0;
  unsigned channels_ = 1;
  std::vector<double> samples_;
  unsigned write_index_ = 0;
};

}  // namespace KeyFinder
