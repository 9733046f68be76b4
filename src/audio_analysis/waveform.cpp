// generate_waveform_data: one peak per equal stretch of the default track.

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "audio_analysis/audio_analysis.hpp"
#include "audio_analysis/decode.hpp"
#include "audio_analysis/media.hpp"

namespace audio_analysis {

namespace {

constexpr int kAttemptsPerBin = 3;

// The result array holds bins × 4 bytes, which must stay below the largest object size.
void reserve_bins(std::vector<float>& peaks, std::uint64_t bins) {
  if (bins >= (std::uint64_t{1} << 61)) {
    throw std::length_error("waveform bin count " + std::to_string(bins) + " is too large");
  }
  peaks.reserve(static_cast<std::size_t>(bins));
}

void require_bins(std::uint64_t bins) {
  if (bins == 0) throw std::invalid_argument("waveform bin count must be at least 1");
}

// One coarse seek and at most three packet reads per bin; the value is the peak of the first
// packet of the track that decodes.
void seek_path(OpenTrack& open, std::uint64_t frame_count, std::uint64_t bins,
               std::vector<float>& peaks) {
  require_bins(bins);
  const std::uint64_t step = frame_count / bins;
  const media::TimeBase base = *open.track.time_base;
  media::DecodedBuffer scratch;
  for (std::uint64_t i = 0; i < bins; ++i) {
    const media::Time time = media::time_of_timestamp(base, i * step);
    (void)open.reader->seek(time, open.track.id, *open.decoder);
    float value = 0.0f;
    for (int attempt = 0; attempt < kAttemptsPerBin; ++attempt) {
      auto packet = open.reader->next_packet();
      if (!packet) break;
      if (packet.value()->track_id() != open.track.id) continue;
      if (open.decoder->decode(*packet.value(), scratch)) continue;
      value = packet_peak(scratch);
      break;
    }
    peaks.push_back(value);
  }
}

// The whole file decoded again; each bin is the exact maximum over its chunk of samples.
// Returns the failure of decode_file, if any.
std::optional<Error> fallback_path(const std::string& path, std::uint64_t bins,
                                   media::Backend& backend, std::vector<float>& peaks) {
  auto decoded = decode_file(path, backend);
  if (!decoded) return std::move(decoded).error();
  require_bins(bins);
  const std::vector<float>& samples = decoded.value().samples;
  const std::uint64_t length = samples.size();
  if (length < bins) {
    throw std::runtime_error("waveform of " + std::to_string(bins) + " bins asked of only " +
                             std::to_string(length) + " decoded samples");
  }
  const std::uint64_t chunk = length / bins;
  const float* s = samples.data();
  for (std::uint64_t b = 0; b < bins; ++b) {
    float peak = 0.0f;
    for (std::uint64_t k = 0; k < chunk; ++k) {
      const float a = std::fabs(*s++);
      if (a > peak) peak = a;  // a NaN compares false and never wins
    }
    peaks.push_back(peak);
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<float>> generate_waveform_data(const std::string& path, std::uint64_t bins,
                                                  media::Backend& backend) {
  auto opened = open_default_track(path, backend);
  if (!opened) return marvoquelin::Err{std::move(opened).error()};
  OpenTrack& open = opened.value();
  if (!open.track.time_base) return marvoquelin::Err{Error{"Unknown time base"}};

  std::vector<float> peaks;
  reserve_bins(peaks, bins);
  const std::uint64_t frame_count = open.track.frame_count.value_or(0);
  if (frame_count > 0) {
    seek_path(open, frame_count, bins, peaks);
  } else {
    if (auto failure = fallback_path(path, bins, backend, peaks)) {
      return marvoquelin::Err{std::move(*failure)};
    }
  }
  if (peaks.size() < bins) peaks.resize(static_cast<std::size_t>(bins), 0.0f);
  return peaks;
}

Result<std::vector<float>> generate_waveform_data(const std::string& path, std::uint64_t bins) {
  return generate_waveform_data(path, bins, media::ffmpeg_backend());
}

}  // namespace audio_analysis
