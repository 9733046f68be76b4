// detect_key_from_file: its checks and their order, the excerpts it reads (through the scripted
// media fake), and a real file through FFmpeg.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio_analysis/audio_analysis.hpp"
#include "audio_analysis/key.hpp"
#include "engine_fake_media.hpp"

namespace {

using audio_analysis::media::ErrorKind;
using audio_analysis::media::MediaError;
using audio_analysis::media::TimeBase;
using audio_analysis::media::Track;

std::string detect(fake_media::FakeBackend& backend) {
  auto result = audio_analysis::detect_key_from_file("track", backend);
  return result ? result.value() : "error: " + result.error().text;
}

// n mono packets of `frames` frames each, all of value `level`, starting at frame 0.
std::vector<fake_media::Step> packets(int n, std::size_t frames, float level = 0.0f) {
  std::vector<fake_media::Step> steps;
  for (int i = 0; i < n; ++i) {
    steps.push_back(fake_media::packet(std::vector<float>(frames, level), 1, i * frames));
  }
  return steps;
}

TEST(KeyFromFile, CodecErrorComesBeforeSampleRateBeforeTimeBase) {
  const MediaError codec{ErrorKind::unsupported_feature, "core (codec):unsupported codec"};
  struct Case {
    std::optional<MediaError> decoder_error;
    Track track;
    std::string result;
  };
  const Case cases[] = {
      {codec, Track{0, std::nullopt, std::nullopt, std::nullopt},
       "error: unsupported feature: core (codec):unsupported codec"},
      {std::nullopt, Track{0, std::nullopt, std::nullopt, 1200000}, "error: Unknown sample rate"},
      {std::nullopt, Track{0, 44100, std::nullopt, std::nullopt}, "error: Unknown time base"},
  };
  for (const Case& c : cases) {
    fake_media::Script script;
    script.decoder_error = c.decoder_error;
    script.track = c.track;
    script.steps = packets(2, 1000);
    fake_media::FakeBackend backend(script);
    EXPECT_EQ(detect(backend), c.result);
    EXPECT_EQ(backend.log.decodes, 0);  // nothing is decoded after a failed check
  }
}

TEST(KeyFromFile, NoDecodableAudioAndSilenceAreUnknown) {
  const MediaError malformed{ErrorKind::malformed_stream, "bad frame"};
  std::vector<std::vector<fake_media::Step>> streams = {
      {},  // no packet at all
      {fake_media::undecodable(malformed), fake_media::undecodable(malformed)},
      {fake_media::read_failure(MediaError{ErrorKind::reset_required, ""})},
      packets(3, 200000),  // silence
  };
  for (auto& steps : streams) {
    fake_media::Script script;
    script.steps = steps;
    fake_media::FakeBackend backend(script);
    EXPECT_EQ(detect(backend), "Unknown");
  }
}

TEST(KeyFromFile, ThreeExcerptsSeekToTheirStartsAndReadWholePackets) {
  fake_media::Script script;
  script.track = Track{0, 44100, TimeBase{1, 44100}, 1200000};
  script.steps = packets(12, 100000);
  fake_media::FakeBackend backend(script);
  EXPECT_EQ(detect(backend), "Unknown");
  ASSERT_EQ(backend.log.seeks.size(), 3u);
  const std::uint64_t starts[] = {0, 400000, 800000};
  for (int i = 0; i < 3; ++i) {
    const auto expected = audio_analysis::media::time_of_timestamp({1, 44100}, starts[i]);
    EXPECT_EQ(backend.log.seeks[i].seconds, expected.seconds);
    EXPECT_DOUBLE_EQ(backend.log.seeks[i].frac, expected.frac);
  }
  EXPECT_EQ(backend.log.decodes, 12);  // four packets of 100000 frames per excerpt
}

TEST(KeyFromFile, WithoutFrameCountOneExcerptIsReadWithoutSeeking) {
  for (std::optional<std::uint64_t> count : {std::optional<std::uint64_t>{}, {0}}) {
    fake_media::Script script;
    script.track = Track{0, 44100, TimeBase{1, 44100}, count};
    script.steps = packets(10, 150000);
    fake_media::FakeBackend backend(script);
    EXPECT_EQ(detect(backend), "Unknown");
    EXPECT_TRUE(backend.log.seeks.empty());
    EXPECT_EQ(backend.log.decodes, 3);  // 450000 frames reach the excerpt length
  }
}

TEST(KeyFromFile, FailedSeeksAndOtherTracksLeaveReadingWhereItStands) {
  fake_media::Script script;
  script.track = Track{0, 44100, TimeBase{1, 44100}, 1200000};
  script.seeks_fail = true;
  for (int i = 0; i < 8; ++i) {
    script.steps.push_back(fake_media::packet(std::vector<float>(100000, 0.0f), 1, 0, 1));
    script.steps.push_back(fake_media::packet(std::vector<float>(200000, 0.0f), 1, 0, 0));
  }
  fake_media::FakeBackend backend(script);
  EXPECT_EQ(detect(backend), "Unknown");
  EXPECT_EQ(backend.log.seeks.size(), 3u);
  EXPECT_EQ(backend.log.decodes, 6);  // two packets of the default track per excerpt, in turn
}

TEST(KeyFromFile, AudioWithoutChannelsStopsTheAnalysis) {
  fake_media::Script script;
  script.steps = {fake_media::packet({0.5f, 0.5f}, 0)};
  fake_media::FakeBackend backend(script);
  EXPECT_THROW(audio_analysis::detect_key_from_file("track", backend), std::runtime_error);
}

// A 16-bit stereo WAV file of an A minor cadence (i-iv-V-i, two seconds a chord).
void write_cadence_wav(const std::filesystem::path& path, unsigned rate) {
  const int chords[4][3] = {{57, 60, 64}, {62, 65, 69}, {64, 68, 71}, {57, 60, 64}};
  std::vector<std::int16_t> pcm;
  for (int repeat = 0; repeat < 2; ++repeat) {
    for (const auto& chord : chords) {
      for (unsigned i = 0; i < 2 * rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        double x = 0;
        for (int note : chord) {
          const double f = 440.0 * std::exp2((note - 69) / 12.0);
          for (int h = 1; h <= 3; ++h) x += std::sin(2 * std::numbers::pi * f * h * t) / h;
        }
        const auto s = static_cast<std::int16_t>(std::lround(4000 * x * std::min(1.0, 2 - t)));
        pcm.push_back(s);
        pcm.push_back(s);
      }
    }
  }
  const auto bytes = static_cast<std::uint32_t>(pcm.size() * 2);
  auto u32 = [](std::ofstream& o, std::uint32_t v) { o.write(reinterpret_cast<char*>(&v), 4); };
  auto u16 = [](std::ofstream& o, std::uint16_t v) { o.write(reinterpret_cast<char*>(&v), 2); };
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  u32(out, 36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(out, 16);
  u16(out, 1);
  u16(out, 2);
  u32(out, rate);
  u32(out, rate * 4);
  u16(out, 4);
  u16(out, 16);
  out.write("data", 4);
  u32(out, bytes);
  out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

// At another rate than 44100 the library must get that rate: 48000 read as 44100 would move
// the cadence down by about a semitone and a half.
TEST(KeyFromFile, WavFileOfACadenceIsNamedByItsKeyAtItsOwnRate) {
  for (unsigned rate : {44100u, 48000u, 22050u}) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("key_file_test_cadence_" + std::to_string(rate) + ".wav");
    write_cadence_wav(path, rate);
    auto result = audio_analysis::detect_key_from_file(path.string());
    std::filesystem::remove(path);
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result.value(), "A Minor") << rate << " Hz";
  }
}

// A quiet recording keeps its key: music in D major (plucked strings and drums) at -66 dBFS RMS,
// a level that real tracks reach in their soft passages, is named as it is at -20 dBFS.
TEST(KeyFromFile, QuietTrackKeepsItsKey) {
  const char* dir = std::getenv("ENGINE_FIXTURES");
  for (const char* file : {"music.mp3", "quiet.mp3", "quiet.flac"}) {
    SCOPED_TRACE(file);
    auto result = audio_analysis::detect_key_from_file(std::string(dir ? dir : ".") + "/" + file);
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result.value(), "D Major");
  }
}

}  // namespace
