#pragma once

// Key estimation from audio. keyOfAudio returns the key number: 0 to 23 for the 24 keys with
// tonics rising by a semitone from A, each major then minor (0 A major, 1 A minor, 2 A# major,
// ..., 23 G# minor), and 24 when no key is found: silence, or audio without pitch content (a
// constant, a click, too few samples). Samples that are not finite are ignored.
//
// Distinct KeyFinder objects may be used from distinct threads at once. What the factories build
// (filters, windows, transforms) is cached for the life of the object.

#include "keyfinder/audio_data.hpp"
#include "keyfinder/chroma_transform.hpp"
#include "keyfinder/low_pass_filter.hpp"
#include "keyfinder/temporal_window.hpp"

namespace KeyFinder {

constexpr unsigned kKeyCount = 24;
constexpr unsigned kSilence = 24;

class KeyFinder {
 public:
  KeyFinder() = default;
  KeyFinder(const KeyFinder&) = delete;
  KeyFinder& operator=(const KeyFinder&) = delete;

  // Throws Exception for audio with samples but no frame rate.
  unsigned keyOfAudio(const AudioData& audio);

 private:
  // Constructed in this order, destroyed in reverse.
  LowPassFilterFactory low_pass_filters_;
  ChromaTransformFactory chroma_transforms_;
  TemporalWindowFactory temporal_windows_;
};

}  // namespace KeyFinder
