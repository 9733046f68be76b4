// decode_file, the opening steps and the mono mix.

#include <cmath>
#include <stdexcept>
#include <utility>

#include "audio_analysis/audio_analysis.hpp"
#include "audio_analysis/decode.hpp"
#include "audio_analysis/media.hpp"

namespace audio_analysis {

namespace {

// The kind survives only as the prefix that MediaError::text adds, e.g. "malformed stream: "
// before the detail.
Error to_error(const media::MediaError& e) {
  return Error{e.text()};
}

// With zero channels the mix loops would divide by zero and never advance the sample pointer, so
// such a buffer stops the analysis with an exception instead.
void require_channels(const media::DecodedBuffer& buffer) {
  if (buffer.channels == 0) {
    throw std::runtime_error("decoded audio buffer has no channels");
  }
}

}  // namespace

// Each step returns its first failure. The reader is moved into the result before the decoder
// exists, so the reader is released on every early return.
Result<OpenTrack> open_default_track(const std::string& path, media::Backend& backend) {
  auto reader = backend.open(path);
  if (!reader) return marvoquelin::Err{to_error(reader.error())};
  OpenTrack open;
  open.reader = std::move(reader).value();
  auto track = open.reader->default_track();
  if (!track) return marvoquelin::Err{Error{"No default track"}};
  open.track = *track;
  auto decoder = open.reader->make_decoder(open.track);
  if (!decoder) return marvoquelin::Err{to_error(decoder.error())};
  open.decoder = std::move(decoder).value();
  return open;
}

// Example: the stereo frame (0.5, -0.25) becomes (-0.0 + 0.5 - 0.25) / 2 = 0.125. Starting from
// -0.0f keeps a frame of all -0.0 channels at -0.0.
void append_mono_mix(const media::DecodedBuffer& buffer, std::vector<float>& out) {
  require_channels(buffer);
  const std::size_t c = buffer.channels;
  const float* s = buffer.samples.data();
  if (c == 1) {
    out.insert(out.end(), s, s + buffer.frames);
    return;
  }
  const auto divisor = static_cast<float>(c);
  const std::size_t start = out.size();
  // One resize per buffer, then the frames are written in place.
  out.resize(start + buffer.frames);
  float* dst = out.data() + start;
  for (std::size_t f = 0; f < buffer.frames; ++f, s += c) {
    float sum = -0.0f;
    for (std::size_t ch = 0; ch < c; ++ch) sum += s[ch];
    dst[f] = sum / divisor;
  }
}

float packet_peak(const media::DecodedBuffer& buffer) {
  require_channels(buffer);
  const std::size_t c = buffer.channels;
  const auto divisor = static_cast<float>(c);
  const float* s = buffer.samples.data();
  float peak = 0.0f;
  for (std::size_t f = 0; f < buffer.frames; ++f, s += c) {
    float mono;
    if (c == 1) {
      mono = s[0];
    } else {
      float sum = -0.0f;
      for (std::size_t ch = 0; ch < c; ++ch) sum += s[ch];
      mono = sum / divisor;
    }
    // A NaN compares false, so it never replaces the running maximum.
    const float a = std::fabs(mono);
    if (a > peak) peak = a;
  }
  return peak;
}

// Packets of other tracks are skipped and malformed packets are dropped. Any other decode or read
// failure fails the whole decode.
Result<MonoBuffer> decode_file(const std::string& path, media::Backend& backend) {
  auto opened = open_default_track(path, backend);
  if (!opened) return marvoquelin::Err{std::move(opened).error()};
  OpenTrack& open = opened.value();
  if (!open.track.sample_rate) return marvoquelin::Err{Error{"Unknown sample rate"}};

  MonoBuffer mono;
  mono.sample_rate = *open.track.sample_rate;
  media::DecodedBuffer scratch;
  for (;;) {
    auto packet = open.reader->next_packet();
    if (!packet) {
      // The io kind covers both end_of_stream() and a failed read of the file, so either one
      // returns the samples gathered so far.
      if (packet.error().kind == media::ErrorKind::io) break;
      return marvoquelin::Err{to_error(packet.error())};
    }
    if (packet.value()->track_id() != open.track.id) continue;
    // Each call refills the one scratch buffer, so only the current packet's frames are mixed.
    if (auto failure = open.decoder->decode(*packet.value(), scratch)) {
      if (failure->kind == media::ErrorKind::malformed_stream) continue;
      if (failure->kind == media::ErrorKind::io) break;
      return marvoquelin::Err{to_error(*failure)};
    }
    append_mono_mix(scratch, mono.samples);
  }
  return mono;
}

Result<MonoBuffer> decode_file(const std::string& path) {
  return decode_file(path, media::ffmpeg_backend());
}

}  // namespace audio_analysis
