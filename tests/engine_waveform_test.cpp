// generate_waveform_data: the seek path and the fallback path through the scripted fake, and
// the media layer's coarse seek with pre-roll on real files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_analysis/audio_analysis.hpp"
#include "audio_analysis/decode.hpp"
#include "audio_analysis/media.hpp"
#include "engine_fake_media.hpp"

namespace {

using audio_analysis::generate_waveform_data;
using audio_analysis::media::ErrorKind;
using audio_analysis::media::MediaError;
using fake_media::FakeBackend;
using fake_media::packet;
using fake_media::read_failure;
using fake_media::Script;
using fake_media::undecodable;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::string fixture(const std::string& name) {
  const char* dir = std::getenv("ENGINE_FIXTURES");
  return std::string(dir ? dir : "engine_fixtures") + "/" + name;
}

Script with_frame_count(std::uint64_t n) {
  Script script;
  script.track->frame_count = n;
  return script;
}

TEST(EngineWaveformSeekPath, BinStartsAreFramesOnTheTimeBase) {
  Script script = with_frame_count(10'000'000);
  script.steps = {packet({0.5f}, 1)};
  FakeBackend backend(script);
  auto peaks = generate_waveform_data("x", 2000, backend);
  ASSERT_TRUE(peaks.ok()) << peaks.error().text;
  EXPECT_EQ(peaks.value(), std::vector<float>(2000, 0.5f));
  const auto& seeks = backend.log.seeks;
  ASSERT_EQ(seeks.size(), 2000u);
  EXPECT_EQ(seeks[1].seconds, 0u);
  EXPECT_NEAR(seeks[1].frac, 0.113378, 1e-6);
  for (std::size_t i = 0; i < seeks.size(); ++i) {
    ASSERT_EQ(std::llround((static_cast<double>(seeks[i].seconds) + seeks[i].frac) * 44100),
              static_cast<long long>(5000 * i));
  }
}

TEST(EngineWaveformSeekPath, StepZeroSeeksToTheStartForEveryBin) {
  Script script = with_frame_count(1000);
  script.steps = {packet({0.25f, -0.5f}, 1, 0), packet({0.9f}, 1, 500)};
  FakeBackend backend(script);
  auto peaks = generate_waveform_data("x", 2000, backend);
  ASSERT_TRUE(peaks.ok());
  EXPECT_EQ(peaks.value(), std::vector<float>(2000, 0.5f));
  for (const auto& t : backend.log.seeks) ASSERT_TRUE(t.seconds == 0 && t.frac == 0.0);
}

TEST(EngineWaveformSeekPath, FailingSeeksReadOnFromWhereTheReaderStands) {
  Script script = with_frame_count(600);
  script.seeks_fail = true;
  script.steps = {packet({0.1f}, 1), packet({0.2f}, 1), packet({0.3f}, 1), packet({0.4f}, 1)};
  FakeBackend backend(script);
  auto peaks = generate_waveform_data("x", 6, backend);
  ASSERT_TRUE(peaks.ok());
  EXPECT_EQ(peaks.value(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.0f, 0.0f}));
}

// One bin over a stream that the seek puts back at its first step.
TEST(EngineWaveformSeekPath, AttemptsOfOneBin) {
  const MediaError malformed{ErrorKind::malformed_stream, "bad"};
  struct Case {
    const char* name;
    std::vector<fake_media::Step> steps;
    float value;
    int decodes;
  };
  const std::vector<Case> cases = {
      {"three packets of another track",
       {packet({0.9f}, 1, 0, 3), packet({0.9f}, 1, 0, 3), packet({0.9f}, 1, 0, 3),
        packet({0.7f}, 1)},
       0.0f,
       0},
      {"two undecodable packets, then a good one",
       {undecodable(malformed), undecodable({ErrorKind::reset_required, ""}), packet({0.7f}, 1)},
       0.7f,
       3},
      {"three undecodable packets",
       {undecodable(malformed), undecodable(malformed), undecodable(malformed), packet({0.7f}, 1)},
       0.0f,
       3},
      {"another track, then a good packet", {packet({0.9f}, 1, 0, 3), packet({0.7f}, 1)}, 0.7f, 1},
      {"a first decoded packet without frames", {packet({}, 2), packet({0.7f}, 1)}, 0.0f, 1},
      {"a failed read ends the bin",
       {read_failure({ErrorKind::malformed_stream, "x"}), packet({0.7f}, 1)},
       0.0f,
       0},
      {"stereo mix", {packet({0.5f, -0.25f, -0.75f, -0.25f}, 2)}, 0.5f, 1},
      {"NaN never wins", {packet({0.1f, kNaN, 0.05f}, 1)}, 0.1f, 1},
      {"NaN first", {packet({kNaN, 0.25f}, 1)}, 0.25f, 1},
      {"infinity", {packet({0.1f, -kInf}, 1)}, kInf, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = with_frame_count(100);
    script.steps = c.steps;
    FakeBackend backend(script);
    auto peaks = generate_waveform_data("x", 1, backend);
    ASSERT_TRUE(peaks.ok());
    ASSERT_EQ(peaks.value().size(), 1u);
    EXPECT_EQ(peaks.value()[0], c.value);
    EXPECT_EQ(backend.log.decodes, c.decodes);
  }
}

TEST(EngineWaveformSeekPath, SeekLandingAtTheEndGivesZero) {
  Script script = with_frame_count(1000);
  script.steps = {packet({0.5f}, 1, 0), read_failure(audio_analysis::media::end_of_stream())};
  script.steps[1].start_frame = 500;
  FakeBackend backend(script);
  auto peaks = generate_waveform_data("x", 2, backend);
  ASSERT_TRUE(peaks.ok());
  EXPECT_EQ(peaks.value(), (std::vector<float>{0.5f, 0.0f}));
}

TEST(EngineWaveformFallback, ChunkMaximaOverTheWholeDecode) {
  Script script;  // no frame count
  script.steps = {packet({0.1f, -0.2f, 0.3f, 0.05f, -0.6f}, 1),
                  packet({0.4f, 0.7f, kNaN, 0.9f, -1.0f}, 1)};
  FakeBackend backend(script);
  auto peaks = generate_waveform_data("x", 4, backend);
  ASSERT_TRUE(peaks.ok());
  // Chunks of 2; samples 8 and 9 belong to no bin.
  EXPECT_EQ(peaks.value(), (std::vector<float>{0.2f, 0.3f, 0.6f, 0.7f}));
  EXPECT_EQ(backend.log.opens, 2);  // decode_file opens the file again
  EXPECT_TRUE(backend.log.seeks.empty());
}

TEST(EngineWaveformFallback, FrameCountZeroTakesTheFallback) {
  Script script = with_frame_count(0);
  script.steps = {packet({0.5f, 0.25f}, 1)};
  FakeBackend backend(script);
  auto peaks = generate_waveform_data("x", 2, backend);
  ASSERT_TRUE(peaks.ok());
  EXPECT_EQ(peaks.value(), (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(backend.log.opens, 2);
}

TEST(EngineWaveform, FailuresThatStopTheAnalysis) {
  {
    Script script;  // fewer samples than bins
    script.steps = {packet(std::vector<float>(1999, 0.5f), 1)};
    FakeBackend backend(script);
    EXPECT_THROW(generate_waveform_data("x", 2000, backend), std::runtime_error);
  }
  {
    Script script;  // nothing decodable
    script.steps = {undecodable({ErrorKind::malformed_stream, "bad"})};
    FakeBackend backend(script);
    EXPECT_THROW(generate_waveform_data("x", 1, backend), std::runtime_error);
  }
  {
    Script script = with_frame_count(100);  // bins = 0: before any seek
    script.steps = {packet({0.5f}, 1)};
    FakeBackend backend(script);
    EXPECT_THROW(generate_waveform_data("x", 0, backend), std::invalid_argument);
    EXPECT_TRUE(backend.log.seeks.empty());
  }
  {
    Script script;  // bins = 0 without a frame count: after the full decode
    script.steps = {packet({0.5f}, 1)};
    FakeBackend backend(script);
    EXPECT_THROW(generate_waveform_data("x", 0, backend), std::invalid_argument);
    EXPECT_EQ(backend.log.opens, 2);
  }
  {
    Script script = with_frame_count(100);  // a buffer without channels
    script.steps = {packet({0.5f}, 0)};
    FakeBackend backend(script);
    EXPECT_THROW(generate_waveform_data("x", 1, backend), std::runtime_error);
  }
  for (std::uint64_t bins : {std::uint64_t{1} << 61, std::numeric_limits<std::uint64_t>::max()}) {
    Script script = with_frame_count(100);
    FakeBackend backend(script);
    EXPECT_THROW(generate_waveform_data("x", bins, backend), std::length_error);
  }
}

TEST(EngineWaveform, ErrorsBeforeThePaths) {
  struct Case {
    const char* name;
    bool sample_rate, time_base, frame_count;
    std::optional<std::string> error;  // else the error of decode_file, or success when none
  };
  const Case cases[] = {
      {"sample rate, no time base, frame count", true, false, true, "Unknown time base"},
      {"sample rate, no time base, no frame count", true, false, false, "Unknown time base"},
      {"time base, no sample rate, frame count", false, true, true, std::nullopt},
      {"time base, no sample rate, no frame count", false, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    if (!c.sample_rate) script.track->sample_rate.reset();
    if (!c.time_base) script.track->time_base.reset();
    if (c.frame_count) script.track->frame_count = 100;
    script.steps = {packet({0.5f}, 1)};
    FakeBackend backend(script);
    auto peaks = generate_waveform_data("x", 1, backend);
    FakeBackend decode_backend(script);
    auto decoded = audio_analysis::decode_file("x", decode_backend);
    if (c.error) {
      ASSERT_FALSE(peaks.ok());
      EXPECT_EQ(peaks.error().text, *c.error);
    } else if (!c.frame_count) {
      // The fallback path returns decode_file's failure ("Unknown sample rate") unchanged.
      ASSERT_FALSE(decoded.ok());
      ASSERT_FALSE(peaks.ok());
      EXPECT_EQ(peaks.error().text, decoded.error().text);
    } else {
      ASSERT_TRUE(peaks.ok()) << peaks.error().text;
      EXPECT_EQ(peaks.value(), std::vector<float>{0.5f});
    }
  }
  {
    Script script;  // a failure of decode_file on the fallback path, before the bin check
    script.steps = {read_failure({ErrorKind::malformed_stream, "from the fallback"})};
    FakeBackend backend(script);
    auto peaks = generate_waveform_data("x", 0, backend);
    ASSERT_FALSE(peaks.ok());
    EXPECT_EQ(peaks.error().text, "malformed stream: from the fallback");
  }
}

// --- Real files. ---

// A PCM packet holds 1024 frames. A bin takes the packet of a sequential read that holds its
// start, or, after a real seek (WAV seeks land on the exact frame), the 1024 frames from it.
TEST(EngineWaveformFiles, PcmBinsArePeaksOfThePacketAtEachBinStart) {
  auto mono = audio_analysis::decode_file(fixture("swell.wav"));
  ASSERT_TRUE(mono.ok());
  const auto& s = mono.value().samples;
  auto range_peak = [&](std::size_t from) {
    float p = 0.0f;
    for (std::size_t k = from; k < std::min(s.size(), from + 1024); ++k) {
      p = std::max(p, std::fabs(s[k]));
    }
    return p;
  };
  for (std::uint64_t bins : {4, 100, 500}) {  // real seeks, moves forward, replays
    auto peaks = generate_waveform_data(fixture("swell.wav"), bins);
    ASSERT_TRUE(peaks.ok()) << peaks.error().text;
    ASSERT_EQ(peaks.value().size(), bins);
    const std::size_t step = s.size() / bins;
    for (std::size_t i = 0; i < bins; ++i) {
      const float v = peaks.value()[i];
      ASSERT_TRUE(v == range_peak(i * step) || v == range_peak(i * step / 1024 * 1024))
          << bins << " bins, bin " << i;
    }
  }
}

// FFmpeg cannot seek in a one-packet FLAC stream; the reader hands the packet out again.
TEST(EngineWaveformFiles, StepZeroOnARealFileRepeatsTheFirstPacket) {
  auto peaks = generate_waveform_data(fixture("short.flac"), 2000);  // one packet, 1000 frames
  ASSERT_TRUE(peaks.ok()) << peaks.error().text;
  ASSERT_EQ(peaks.value().size(), 2000u);
  EXPECT_GT(peaks.value()[0], 0.0f);
  for (float v : peaks.value()) ASSERT_EQ(v, peaks.value()[0]);
}

TEST(EngineWaveformFiles, NaNSampleDoesNotRaiseItsBin) {
  auto peaks = generate_waveform_data(fixture("nan.wav"), 10);  // NaN at frame 6 × 4410 + 5
  ASSERT_TRUE(peaks.ok());
  EXPECT_EQ(peaks.value(), std::vector<float>(10, 0.25f));
}

TEST(EngineWaveformFiles, FallbackPathIsExactChunkMaxima) {
  for (const char* file : {"mp3_noxing.mp3", "aac.aac"}) {
    SCOPED_TRACE(file);
    auto mono = audio_analysis::decode_file(fixture(file));
    ASSERT_TRUE(mono.ok());
    const auto& s = mono.value().samples;
    auto peaks = generate_waveform_data(fixture(file), 300);
    ASSERT_TRUE(peaks.ok());
    const std::size_t chunk = s.size() / 300;
    for (std::size_t b = 0; b < 300; ++b) {
      float expected = 0.0f;
      for (std::size_t k = b * chunk; k < (b + 1) * chunk; ++k) {
        expected = std::max(expected, std::fabs(s[k]));
      }
      ASSERT_EQ(peaks.value()[b], expected) << "bin " << b;
    }
  }
}

// The peak of every packet of `file`'s default track in a full decode, by the packet's start
// (empty when the file does not open); with `mono`, also the decode's mono mix.
std::map<std::int64_t, float> full_decode_peaks(const std::string& file,
                                                std::vector<float>* mono = nullptr) {
  namespace media = audio_analysis::media;
  std::map<std::int64_t, float> full;
  auto open = audio_analysis::open_default_track(fixture(file), media::ffmpeg_backend());
  if (!open.ok()) {
    ADD_FAILURE() << file << ": " << open.error().text;
    return full;
  }
  media::DecodedBuffer buffer;
  for (;;) {
    auto p = open.value().reader->next_packet();
    if (!p) break;
    if (p.value()->track_id() != open.value().track.id || !p.value()->start()) continue;
    if (open.value().decoder->decode(*p.value(), buffer)) continue;
    full[*p.value()->start()] = audio_analysis::packet_peak(buffer);
    if (mono) audio_analysis::append_mono_mix(buffer, *mono);
  }
  return full;
}

// The packet that a bin decodes after a coarse seek must give the same peak as the same packet
// in a full decode: the seek's pre-roll restores the decoder state (MP3 bit reservoir, AAC and
// Vorbis overlap, MPEG layer II filterbank).
TEST(EngineWaveformFiles, SeekPathPeaksMatchTheFullDecode) {
  struct Case {
    const char* file;
    std::uint64_t bins;
  };
  // 2000 bins of 5 s are closer than a packet: bins go back into the packets just read.
  // 100 bins move forward by demuxing, 4 bins seek.
  const Case cases[] = {
      {"swell.mp3", 2000},     {"swell.mp3", 100},   {"swell.mp3", 4},     {"swell.m4a", 2000},
      {"swell.m4a", 100},      {"swell.m4a", 4},     {"swell.mkv", 2000},  {"swell.mkv", 100},
      {"swell.mkv", 4},        {"swell.ogg", 2000},  {"swell.ogg", 100},   {"swell.ogg", 4},
      {"swell_mp2.mkv", 2000}, {"swell_mp2.mkv", 4}, {"swell.flac", 2000}, {"swell.flac", 4},
      {"swell.caf", 2000},     {"swell.caf", 4},
  };
  namespace media = audio_analysis::media;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.bins));
    const std::map<std::int64_t, float> full = full_decode_peaks(c.file);
    ASSERT_FALSE(full.empty());
    auto opened = audio_analysis::open_default_track(fixture(c.file), media::ffmpeg_backend());
    ASSERT_TRUE(opened.ok());
    auto& open = opened.value();
    ASSERT_TRUE(open.track.frame_count.has_value());
    const std::uint64_t step = *open.track.frame_count / c.bins;
    media::DecodedBuffer buffer;
    float worst = 0.0f;
    int compared = 0;
    for (std::uint64_t i = 0; i < c.bins; ++i) {
      open.reader->seek(media::time_of_timestamp(*open.track.time_base, i * step), open.track.id,
                        *open.decoder);
      auto p = open.reader->next_packet();
      ASSERT_TRUE(p.ok());
      ASSERT_EQ(p.value()->track_id(), open.track.id);
      if (open.decoder->decode(*p.value(), buffer)) continue;
      ASSERT_TRUE(p.value()->start().has_value());
      auto it = full.find(*p.value()->start());
      ASSERT_NE(it, full.end()) << "bin " << i;
      // The packet holds the bin's start, or starts just after it.
      EXPECT_LE(*p.value()->start(), static_cast<std::int64_t>(i * step + 4096));
      worst = std::max(worst, std::fabs(audio_analysis::packet_peak(buffer) - it->second));
      ++compared;
    }
    EXPECT_GE(compared, static_cast<int>(c.bins * 9 / 10));
    EXPECT_LT(worst, 0.002f);
  }
}

// Music (plucked strings: sharp attacks, and a decoder state that matters) in every container
// that reports a frame count, read as the seek path reads it. With 2000 bins the reader goes
// back into the packets just read, with 100 it moves forward by demuxing, with 16 (1.25 s apart)
// it seeks, except in Ogg and FLAC, which demux up to 10 s forward instead; visiting 40 bins
// from the last one back makes every container seek. Each bin's packet must be the packet of a
// full decode that holds the bin's start (for PCM, whose seeks land on the exact frame, the
// same frames), with the same peak: the pre-roll restores the decoder state exactly. The MPEG
// layer II decoder rounds to 16 bits and carries the remainder on to the next sample, so its
// peaks may differ by one 16-bit step.
TEST(EngineWaveformFiles, SeekPathPeaksEqualTheFullDecodeInEveryContainer) {
  struct Case {
    const char* file;
    float tolerance = 0.0f;
    bool pcm = false;
  };
  const Case cases[] = {
      {"music.mp3"},
      {"music_mp3.mov"},
      {"music_aac.m4a"},
      {"music_alac.m4a"},
      {"music_aac.mkv"},
      {"music_mp2.mkv", 1.0f / 32768},
      {"music_vorbis.mkv"},
      {"music.ogg"},
      {"music.flac"},
      {"music_aac.caf"},
      {"music_alac.caf"},
      {"music.wav", 0.0f, true},
      {"music.aiff", 0.0f, true},
  };
  struct Visit {
    std::uint64_t bins;
    bool backwards;
  };
  const Visit visits[] = {{2000, false}, {100, false}, {16, false}, {40, true}};
  namespace media = audio_analysis::media;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<float> mono;  // the full decode's samples (PCM)
    const std::map<std::int64_t, float> full = full_decode_peaks(c.file, &mono);
    ASSERT_FALSE(full.empty());
    for (const Visit& v : visits) {
      SCOPED_TRACE(std::to_string(v.bins) + (v.backwards ? " bins, backwards" : " bins"));
      auto opened = audio_analysis::open_default_track(fixture(c.file), media::ffmpeg_backend());
      ASSERT_TRUE(opened.ok());
      auto& open = opened.value();
      ASSERT_TRUE(open.track.frame_count.has_value());
      const std::uint64_t step = *open.track.frame_count / v.bins;
      media::DecodedBuffer buffer;
      int differing = 0;
      std::string first;
      for (std::uint64_t k = 0; k < v.bins; ++k) {
        const std::uint64_t i = v.backwards ? v.bins - 1 - k : k;
        const auto target = static_cast<std::int64_t>(i * step);
        open.reader->seek(media::time_of_timestamp(*open.track.time_base, i * step), open.track.id,
                          *open.decoder);
        auto p = open.reader->next_packet();
        ASSERT_TRUE(p.ok()) << "bin " << i;
        ASSERT_EQ(p.value()->track_id(), open.track.id);
        ASSERT_FALSE(open.decoder->decode(*p.value(), buffer)) << "bin " << i;
        ASSERT_TRUE(p.value()->start().has_value());
        const std::int64_t start = *p.value()->start();
        float expected = 0.0f;
        if (c.pcm) {
          ASSERT_LE(start, target) << "bin " << i;
          ASSERT_GT(start + static_cast<std::int64_t>(buffer.frames), target) << "bin " << i;
          const auto end = std::min(mono.size(), static_cast<std::size_t>(start) + buffer.frames);
          for (std::size_t f = static_cast<std::size_t>(start); f < end; ++f) {
            expected = std::max(expected, std::fabs(mono[f]));
          }
        } else {
          auto holder = full.upper_bound(target);
          ASSERT_NE(holder, full.begin());
          --holder;
          ASSERT_EQ(start, holder->first) << "bin " << i << " at frame " << target;
          expected = holder->second;
        }
        const float peak = audio_analysis::packet_peak(buffer);
        if (!(std::fabs(peak - expected) <= c.tolerance)) {
          if (differing++ == 0) {
            first = "bin " + std::to_string(i) + ": " + std::to_string(peak) + " instead of " +
                    std::to_string(expected);
          }
        }
      }
      EXPECT_EQ(differing, 0) << "first: " << first;
    }
  }
}

}  // namespace
