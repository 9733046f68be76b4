/*
 * Finds an audio buffer's key with fixed default parameters, reusing this KeyFinder's cached
 * filters, transforms and windows across calls.
 */
#include "keyfinder/key_finder.hpp"

#include "keyfinder/analysis.hpp"

namespace KeyFinder {

unsigned KeyFinder::keyOfAudio(const AudioData& audio) {
  static const AnalysisParameters defaults;
  return analyse(audio, defaults, {low_pass_filters_, chroma_transforms_, temporal_windows_}).key;
}

}  // namespace KeyFinder
