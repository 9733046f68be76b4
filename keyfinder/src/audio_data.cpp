/*
 * Holds a resizable buffer of samples with a channel count and a write cursor. Callers grow the
 * buffer with addToSampleCount, then position the cursor and store samples one at a time; each
 * step is checked against the buffer's end and throws Exception when out of range.
 */
#include "keyfinder/audio_data.hpp"

#include <limits>

namespace KeyFinder {

void AudioData::setChannels(unsigned channels) {
  if (channels == 0) throw Exception("Channel count must be at least 1");
  channels_ = channels;
}

void AudioData::addToSampleCount(unsigned count) {
  if (count > std::numeric_limits<unsigned>::max() - samples_.size()) {
    throw Exception("Sample count exceeds 4294967295");
  }
  samples_.resize(samples_.size() + count, 0.0);
}

void AudioData::advanceWriteIterator(unsigned by) {
  if (by > samples_.size() - write_index_) throw Exception("Write iterator moved past the end");
  write_index_ += by;
}

void AudioData::setSampleAtWriteIterator(double sample) {
  if (write_index_ >= samples_.size()) throw Exception("Write iterator is past the end");
  samples_[write_index_] = sample;
}

double AudioData::getSample(unsigned index) const {
  if (index >= samples_.size()) throw Exception("Sample index out of range");
  return samples_[index];
}

}  // namespace KeyFinder
