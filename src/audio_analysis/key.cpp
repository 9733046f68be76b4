#include "audio_analysis/key.hpp"

#include <string>

#include "audio_analysis/audio_analysis.hpp"
#include "keyfinder_binding/libkeyfinder_sys.hpp"

namespace audio_analysis {

const std::array<std::string_view, 25> kKeyNames = {
    "A Major",  "A Minor",  "A# Major", "A# Minor", "B Major",  "B Minor",  "C Major",
    "C Minor",  "C# Major", "C# Minor", "D Major",  "D Minor",  "D# Major", "D# Minor",
    "E Major",  "E Minor",  "F Major",  "F Minor",  "F# Major", "F# Minor", "G Major",
    "G Minor",  "G# Major", "G# Minor", "Unknown"};

std::vector<std::uint64_t> plan_excerpt_starts(std::uint64_t frame_count) {
  if (frame_count == 0) return {0};
  auto start = [](std::uint64_t mark) { return mark > kExcerptLeadIn ? mark - kExcerptLeadIn : 0; };
  // 5 * n before the division, as unsigned 64-bit arithmetic.
  return {start(frame_count / 6), start(frame_count / 2), start(5 * frame_count / 6)};
}

std::string detect_key_with_libkeyfinder(std::span<const float> samples,
                                         std::uint32_t sample_rate) {
  libkeyfinder_sys::AudioData audio;
  audio.set_frame_rate(sample_rate);
  audio.set_channels(1);
  audio.extend(samples);
  // Declared after the samples so that it is released first, also when a call throws.
  libkeyfinder_sys::KeyFinder key_finder;
  const std::uint32_t key = key_finder.key_of_audio(audio);
  return std::string(kKeyNames[key]);
}

}  // namespace audio_analysis
