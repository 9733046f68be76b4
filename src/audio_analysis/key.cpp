#include "audio_analysis/key.hpp"

#include <string>
#include <utility>

#include "audio_analysis/audio_analysis.hpp"
#include "audio_analysis/decode.hpp"
#include "keyfinder_binding/libkeyfinder_sys.hpp"

namespace audio_analysis {

const std::array<std::string_view, 25> kKeyNames = {
    "A Major", "A Minor",  "A# Major", "A# Minor", "B Major",  "B Minor",  "C Major",
    "C Minor", "C# Major", "C# Minor", "D Major",  "D Minor",  "D# Major", "D# Minor",
    "E Major", "E Minor",  "F Major",  "F Minor",  "F# Major", "F# Minor", "G Major",
    "G Minor", "G# Major", "G# Minor", "Unknown"};

std::vector<std::uint64_t> plan_excerpt_starts(std::uint64_t frame_count) {
  if (frame_count == 0) return {0};
  auto start = [](std::uint64_t mark) { return mark > kExcerptLeadIn ? mark - kExcerptLeadIn : 0; };
  // 5 * n before the division, as unsigned 64-bit arithmetic.
  return {start(frame_count / 6), start(frame_count / 2), start(5 * frame_count / 6)};
}

Result<std::string> detect_key_from_file(const std::string& path, media::Backend& backend) {
  auto opened = open_default_track(path, backend);
  if (!opened) return marvoquelin::Err{std::move(opened).error()};
  OpenTrack& open = opened.value();
  // Both checks come after the decoder exists; the time base is required even without seeks.
  if (!open.track.sample_rate) return marvoquelin::Err{Error{"Unknown sample rate"}};
  if (!open.track.time_base) return marvoquelin::Err{Error{"Unknown time base"}};

  const std::uint64_t frame_count = open.track.frame_count.value_or(0);
  const std::vector<std::uint64_t> starts = plan_excerpt_starts(frame_count);
  std::vector<float> buffer;
  // Room for the excerpts and the packet that ends each of them, so the buffer rarely moves.
  buffer.reserve(starts.size() * (kExcerptLength + 16384));
  media::DecodedBuffer scratch;
  for (const std::uint64_t start : starts) {
    if (frame_count > 0) {
      // The start is a timestamp of the track's time base. The outcome is ignored: reading goes
      // on from wherever the reader stands.
      open.reader->seek(media::time_of_timestamp(*open.track.time_base, start), open.track.id,
                        *open.decoder);
    }
    const std::size_t excerpt_begin = buffer.size();
    do {
      auto packet = open.reader->next_packet();
      if (!packet) break;  // any read failure, the end of the stream included, ends the excerpt
      if (packet.value()->track_id() != open.track.id) continue;
      if (open.decoder->decode(*packet.value(), scratch)) continue;  // undecodable: skipped
      append_mono_mix(scratch, buffer);
    } while (buffer.size() - excerpt_begin < kExcerptLength);
  }
  if (buffer.empty()) return std::string(kKeyNames[24]);
  return detect_key_with_libkeyfinder(buffer, *open.track.sample_rate);
}

Result<std::string> detect_key_from_file(const std::string& path) {
  return detect_key_from_file(path, media::ffmpeg_backend());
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
