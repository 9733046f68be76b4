#pragma once

// The engine's shared steps: the opening steps that every analysis begins with, and the mono
// mix of one decoded buffer. The public functions of audio_analysis.hpp use the FFmpeg backend;
// the overloads here take any backend (tests pass a scripted fake).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_analysis/audio_analysis.hpp"
#include "audio_analysis/media.hpp"

namespace audio_analysis {

// What the opening steps yield: the open reader, the default track's fields and its decoder.
// The decoder is declared last so that it is released before the reader.
struct OpenTrack {
  std::unique_ptr<media::Reader> reader;
  media::Track track;
  std::unique_ptr<media::Decoder> decoder;
};

// Opening steps: open the file read-only, probe it by content, take the default track
// ("No default track" when there is none), create its decoder. The first failure is returned.
Result<OpenTrack> open_default_track(const std::string& path, media::Backend& backend);

// Appends the mono mix of one decoded buffer to out: one channel unchanged, otherwise per frame
// the sum of its channels in channel order (from -0.0f, in float) divided by the channel count.
// Throws std::runtime_error for a buffer without channels.
void append_mono_mix(const media::DecodedBuffer& buffer, std::vector<float>& out);

// The largest absolute mono sample of one decoded buffer, 0.0 for no frames; NaN never wins.
// Throws std::runtime_error for a buffer without channels.
float packet_peak(const media::DecodedBuffer& buffer);

Result<MonoBuffer> decode_file(const std::string& path, media::Backend& backend);

Result<std::vector<float>> generate_waveform_data(const std::string& path, std::uint64_t bins,
                                                  media::Backend& backend);

}  // namespace audio_analysis
