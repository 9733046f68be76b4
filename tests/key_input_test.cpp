// What reaches the key-detection library, and at what rate: the excerpts that
// detect_key_from_file reads after its seeks, from the scripted media fake and from real files
// (compared with a full decode of the same file).
//
// This program links its own KeyFinder::KeyFinder::keyOfAudio in place of the library's (the
// executable's definition is the one that the binding calls); it records the AudioData that the
// library would analyse.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "audio_analysis/audio_analysis.hpp"
#include "audio_analysis/decode.hpp"
#include "audio_analysis/key.hpp"
#include "audio_analysis/media.hpp"
#include "engine_fake_media.hpp"
#include "keyfinder/key_finder.hpp"

namespace {

// What the library was given by keyOfAudio.
struct LibraryInput {
  int calls = 0;
  unsigned frame_rate = 0;
  unsigned channels = 0;
  std::vector<float> samples;  // narrowed back: the binding widens 32-bit samples exactly
};
LibraryInput given;

}  // namespace

unsigned KeyFinder::KeyFinder::keyOfAudio(const AudioData& audio) {
  ++given.calls;
  given.frame_rate = audio.getFrameRate();
  given.channels = audio.getChannels();
  given.samples.assign(audio.samples(), audio.samples() + audio.getSampleCount());
  return 6;  // C major
}

namespace {

namespace media = audio_analysis::media;

std::string fixture(const std::string& name) {
  const char* dir = std::getenv("ENGINE_FIXTURES");
  return std::string(dir ? dir : "engine_fixtures") + "/" + name;
}

// The mono samples of a decode from the start to the end, and where each packet's samples
// begin (with the total at the end).
struct FullDecode {
  media::Track track;
  std::vector<float> samples;
  std::vector<std::size_t> packet_starts;
};

FullDecode decode_whole(const std::string& path) {
  FullDecode full;
  auto opened = audio_analysis::open_default_track(path, media::ffmpeg_backend());
  EXPECT_TRUE(opened.ok());
  if (!opened) return full;
  auto& open = opened.value();
  full.track = open.track;
  media::DecodedBuffer buffer;
  for (auto packet = open.reader->next_packet(); packet; packet = open.reader->next_packet()) {
    if (packet.value()->track_id() != open.track.id) continue;
    if (open.decoder->decode(*packet.value(), buffer)) continue;
    full.packet_starts.push_back(full.samples.size());
    audio_analysis::append_mono_mix(buffer, full.samples);
  }
  full.packet_starts.push_back(full.samples.size());
  return full;
}

// Lossy decoders restored by the seek's pre-roll match the full decode exactly (MP3, Vorbis, as
// PCM) or to about 1e-5 (AAC); two places of the chirps almost never come this close.
constexpr float kSame = 1e-4f;

// How many samples from `got` on match the full decode from `from` on.
std::size_t matching_run(const std::vector<float>& got, std::size_t at, const FullDecode& full,
                         std::size_t from) {
  std::size_t n = 0;
  while (at + n < got.size() && from + n < full.samples.size() &&
         std::fabs(got[at + n] - full.samples[from + n]) <= kSame) {
    ++n;
  }
  return n;
}

bool is_packet_start(const FullDecode& full, std::size_t sample) {
  return std::binary_search(full.packet_starts.begin(), full.packet_starts.end(), sample);
}

// The full decode's packet that holds the sample: its start and length.
std::pair<std::size_t, std::size_t> packet_holding(const FullDecode& full, std::size_t sample) {
  auto next = std::upper_bound(full.packet_starts.begin(), full.packet_starts.end(), sample);
  if (next == full.packet_starts.begin() || next == full.packet_starts.end()) return {sample, 0};
  return {*(next - 1), *next - *(next - 1)};
}

// Packets of 100000 frames whose samples all hold the packet's number (from 1).
std::vector<fake_media::Step> numbered_packets(int count) {
  std::vector<fake_media::Step> steps;
  for (int i = 0; i < count; ++i) {
    steps.push_back(fake_media::packet(std::vector<float>(100000, static_cast<float>(i + 1)), 1,
                                       static_cast<std::uint64_t>(i) * 100000));
  }
  return steps;
}

TEST(KeyInput, TheLibraryGetsWholePacketsOfEachExcerptInTurn) {
  struct Case {
    const char* what;
    std::uint32_t rate;
    std::optional<std::uint64_t> frame_count;
    int packets;
    bool seeks_fail;
    std::vector<int> expected;  // packet numbers, in the order the library gets them
  } cases[] = {
      {"starts 200000, 1000000 and 1800000",
       48000,
       2400000,
       24,
       false,
       {3, 4, 5, 6, 11, 12, 13, 14, 19, 20, 21, 22}},
      {"seeks that fail read on",
       48000,
       2400000,
       24,
       true,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"shorter than an excerpt: starts 0, 0 and 50000, each to the end",
       22050,
       300000,
       3,
       false,
       {1, 2, 3, 1, 2, 3, 1, 2, 3}},
      {"no frame count: one excerpt from the beginning",
       22050,
       std::nullopt,
       6,
       false,
       {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_media::Script script;
    script.track = media::Track{0, c.rate, media::TimeBase{1, c.rate}, c.frame_count};
    script.steps = numbered_packets(c.packets);
    script.seeks_fail = c.seeks_fail;
    fake_media::FakeBackend backend(script);
    given = {};
    auto key = audio_analysis::detect_key_from_file("track", backend);
    ASSERT_TRUE(key.ok()) << key.error().text;
    EXPECT_EQ(given.frame_rate, c.rate);
    std::vector<int> packets;
    for (std::size_t i = 0; i < given.samples.size(); i += 100000) {
      packets.push_back(static_cast<int>(given.samples[i]));
    }
    EXPECT_EQ(packets, c.expected);
    EXPECT_EQ(given.samples.size(), c.expected.size() * 100000);
  }
}

struct KeyFile {
  const char* name;
  unsigned rate;
};

// Each excerpt must be the full decode's samples from its start frame (a PCM seek lands on it
// exactly) or from the start of the packet that holds it, in whole packets, until it has
// 400000 samples or the stream ends; the library gets them at the track's rate.
void expect_the_excerpts_of_the_full_decode(const KeyFile& file) {
  const FullDecode full = decode_whole(fixture(file.name));
  ASSERT_TRUE(full.track.frame_count.has_value());
  given = {};
  auto key = audio_analysis::detect_key_from_file(fixture(file.name));
  ASSERT_TRUE(key.ok()) << key.error().text;
  EXPECT_EQ(key.value(), "C Major");
  EXPECT_EQ(given.calls, 1);
  EXPECT_EQ(given.frame_rate, file.rate);
  EXPECT_EQ(given.channels, 1u);

  std::size_t at = 0;  // where the excerpt begins in what the library got
  for (std::uint64_t start : audio_analysis::plan_excerpt_starts(*full.track.frame_count)) {
    SCOPED_TRACE("excerpt from frame " + std::to_string(start));
    ASSERT_LT(start, full.samples.size());
    const std::size_t packet = packet_holding(full, start).first;
    std::size_t from = 0, run = 0;
    for (std::size_t candidate : {static_cast<std::size_t>(start), packet}) {
      if (std::size_t n = matching_run(given.samples, at, full, candidate); n > run) {
        from = candidate;
        run = n;
      }
    }
    ASSERT_GT(run, 0u) << "neither the start frame nor its packet's start";
    const std::size_t end = from + run;
    if (end != full.samples.size()) {
      EXPECT_TRUE(is_packet_start(full, end)) << "ends inside a packet at " << end;
      EXPECT_GE(run, audio_analysis::kExcerptLength) << "a packet missing after " << end;
      const std::size_t last_packet = end - packet_holding(full, end - 1).first;
      EXPECT_LT(run - last_packet, audio_analysis::kExcerptLength) << "a packet too many";
    }
    at += run;
  }
  EXPECT_EQ(at, given.samples.size()) << "samples beyond the excerpts";
}

// The files hold three chirps that never repeat (so that a stretch of samples is found in one
// place of the track only), stereo.
TEST(KeyInput, TheLibraryGetsTheExcerptsOfTheFullDecodeAtTheTracksRate) {
  const KeyFile files[] = {
      {"key_short_22k.wav", 22050},  // 300000 frames: starts 0, 0 and 50000, each to the end
      {"key_chirps.mp3", 44100},     // the others 1500000 frames
      {"key_chirps_48k.m4a", 48000},
      {"key_chirps_22k.ogg", 22050},
  };
  for (const KeyFile& file : files) {
    SCOPED_TRACE(file.name);
    expect_the_excerpts_of_the_full_decode(file);
  }
}

}  // namespace
