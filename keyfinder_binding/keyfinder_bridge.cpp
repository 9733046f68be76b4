#include "keyfinder_binding/keyfinder_bridge.hpp"

namespace keyfinder_bridge {

// Value-initialised: the wrapper's bytes are zeroed, then the library's default constructor runs
// (for KeyFinder: the low-pass filter, chroma transform and temporal window factories, in order).
std::unique_ptr<KeyFinderWrapper> new_keyfinder() {
  return std::unique_ptr<KeyFinderWrapper>(new KeyFinderWrapper());
}

std::unique_ptr<AudioDataWrapper> new_audiodata() {
  return std::unique_ptr<AudioDataWrapper>(new AudioDataWrapper());
}

std::uint32_t key_of_audio(KeyFinderWrapper& key_finder, const AudioDataWrapper& audio) {
  return key_finder.keyOfAudio(audio);
}

void set_frame_rate(AudioDataWrapper& audio, std::uint32_t frame_rate) {
  audio.setFrameRate(frame_rate);
}

void set_channels(AudioDataWrapper& audio, std::uint32_t channels) {
  audio.setChannels(channels);
}

std::uint32_t get_sample_count(const AudioDataWrapper& audio) {
  return audio.getSampleCount();
}

void add_to_sample_count(AudioDataWrapper& audio, std::uint32_t count) {
  audio.addToSampleCount(count);
}

void reset_iterators(AudioDataWrapper& audio) {
  audio.resetIterators();
}

void advance_write_iterator(AudioDataWrapper& audio, std::uint32_t by) {
  audio.advanceWriteIterator(by);
}

void set_sample_at_write_iterator(AudioDataWrapper& audio, float sample) {
  audio.setSampleAtWriteIterator(static_cast<double>(sample));
}

}  // namespace keyfinder_bridge
