#pragma once

// A scripted media backend for engine tests: it plays back a fixed stream of packets and
// failures, and records the seeks it was asked for. It reaches what FFmpeg never produces
// (reset-required reads, tracks without time base or sample rate, buffers without channels,
// failing seeks).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_analysis/media.hpp"

namespace fake_media {

using audio_analysis::media::DecodedBuffer;
using audio_analysis::media::ErrorKind;
using audio_analysis::media::MediaError;

// One step of the stream: a read failure, or a packet with what decoding it gives.
struct Step {
  std::optional<MediaError> read_error;  // the read fails with this
  std::uint32_t track_id = 0;
  std::uint64_t start_frame = 0;  // where a seek may land (frames in 1/denom of the time base)
  std::optional<MediaError> decode_error;
  DecodedBuffer audio;
};

struct Script {
  std::optional<MediaError> open_error;
  std::optional<audio_analysis::media::Track> track = audio_analysis::media::Track{
      0, 44100, audio_analysis::media::TimeBase{1, 44100}, std::nullopt};
  std::optional<MediaError> decoder_error;
  std::vector<Step> steps;  // after the last step every read gives "end of stream"
  bool seeks_fail = false;
};

// What the fake saw, shared with the test.
struct Log {
  std::vector<audio_analysis::media::Time> seeks;
  int opens = 0;
  int decodes = 0;
};

inline Step packet(std::vector<float> interleaved, std::uint32_t channels,
                   std::uint64_t start_frame = 0, std::uint32_t track_id = 0) {
  Step s;
  s.track_id = track_id;
  s.start_frame = start_frame;
  s.audio.channels = channels;
  s.audio.frames = channels == 0 ? interleaved.size() : interleaved.size() / channels;
  s.audio.samples = std::move(interleaved);
  return s;
}
inline Step read_failure(MediaError e) {
  Step s;
  s.read_error = std::move(e);
  return s;
}
inline Step undecodable(MediaError e, std::uint64_t start_frame = 0, std::uint32_t track = 0) {
  Step s;
  s.track_id = track;
  s.start_frame = start_frame;
  s.decode_error = std::move(e);
  return s;
}

class FakePacket : public audio_analysis::media::Packet {
 public:
  FakePacket(std::uint32_t track, std::size_t step) : Packet(track), index(step) {}
  std::size_t index;
};

class FakeDecoder : public audio_analysis::media::Decoder {
 public:
  FakeDecoder(const Script& script, Log& log) : script_(script), log_(log) {}
  std::optional<MediaError> decode(const audio_analysis::media::Packet& packet,
                                   DecodedBuffer& out) override {
    ++log_.decodes;
    const Step& step = script_.steps[static_cast<const FakePacket&>(packet).index];
    if (step.decode_error) return step.decode_error;
    out = step.audio;
    return std::nullopt;
  }

 private:
  const Script& script_;
  Log& log_;
};

class FakeReader : public audio_analysis::media::Reader {
 public:
  FakeReader(const Script& script, Log& log) : script_(script), log_(log) {}

  std::optional<audio_analysis::media::Track> default_track() override { return script_.track; }

  audio_analysis::media::MediaResult<std::unique_ptr<audio_analysis::media::Decoder>> make_decoder(
      const audio_analysis::media::Track&) override {
    if (script_.decoder_error) return marvoquelin::Err{*script_.decoder_error};
    return std::unique_ptr<audio_analysis::media::Decoder>(
        std::make_unique<FakeDecoder>(script_, log_));
  }

  audio_analysis::media::MediaResult<audio_analysis::media::PacketPtr> next_packet() override {
    if (next_ >= script_.steps.size())
      return marvoquelin::Err{audio_analysis::media::end_of_stream()};
    std::size_t index = next_++;
    const Step& step = script_.steps[index];
    if (step.read_error) return marvoquelin::Err{*step.read_error};
    return audio_analysis::media::PacketPtr(std::make_unique<FakePacket>(step.track_id, index));
  }

  // Lands on the last step that starts at or before the target frame (time × denom ÷ numer of
  // the track's time base), the first of several with the same start. A read failure placed
  // there stands for the end of the stream.
  std::optional<MediaError> seek(const audio_analysis::media::Time& time, std::uint32_t,
                                 audio_analysis::media::Decoder&) override {
    log_.seeks.push_back(time);
    if (script_.seeks_fail) return MediaError{ErrorKind::seek, "scripted failure"};
    auto base = script_.track && script_.track->time_base ? *script_.track->time_base
                                                          : audio_analysis::media::TimeBase{1, 1};
    double frames = (static_cast<double>(time.seconds) + time.frac) * base.denom / base.numer;
    auto target = static_cast<std::uint64_t>(frames + 0.5);
    std::size_t landing = 0;
    for (std::size_t i = 0; i < script_.steps.size(); ++i) {
      const std::uint64_t start = script_.steps[i].start_frame;
      if (start <= target && (i == 0 || start > script_.steps[landing].start_frame)) landing = i;
    }
    next_ = landing;
    return std::nullopt;
  }

 private:
  const Script& script_;
  Log& log_;
  std::size_t next_ = 0;
};

class FakeBackend : public audio_analysis::media::Backend {
 public:
  explicit FakeBackend(Script s) : script(std::move(s)) {}
  audio_analysis::media::MediaResult<std::unique_ptr<audio_analysis::media::Reader>> open(
      const std::string&) override {
    ++log.opens;
    if (script.open_error) return marvoquelin::Err{*script.open_error};
    return std::unique_ptr<audio_analysis::media::Reader>(
        std::make_unique<FakeReader>(script, log));
  }
  Script script;
  Log log;
};

}  // namespace fake_media
