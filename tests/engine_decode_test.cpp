// decode_file, the opening steps, the mono mix and the media layer's track fields, on files
// made by engine_fixtures.sh and on the scripted fake backend.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_analysis/audio_analysis.hpp"
#include "audio_analysis/decode.hpp"
#include "audio_analysis/media.hpp"
#include "engine_fake_media.hpp"
#include "engine_pattern.hpp"

namespace {

using audio_analysis::decode_file;
using audio_analysis::media::ErrorKind;
using audio_analysis::media::MediaError;

// Joins a fixture name to the directory in ENGINE_FIXTURES, or to a relative "engine_fixtures"
// when that variable is unset. An empty name yields the directory path with a trailing slash,
// which the failure test uses to open a directory.
std::string fixture(const std::string& name) {
  const char* dir = std::getenv("ENGINE_FIXTURES");
  return std::string(dir ? dir : "engine_fixtures") + "/" + name;
}

// The mono mix of pattern.wav as the engine must compute it.
std::vector<float> pattern_mono() {
  // Builds the expected mix frame by frame, so that every bit-exact comparison below shares one
  // reference.
  std::vector<float> out;
  for (int k = 0; k < engine_pattern::kFrames; ++k) {
    int l, r;
    engine_pattern::frame(k, l, r);
    // Starting at -0.0f rather than 0.0f keeps a frame of two negative zeros negative. Under IEEE
    // addition, 0 + -0 gives +0, but -0 + -0 gives -0.
    float sum = -0.0f;
    // The left channel is added before the right, and the division by 32768 is by a power of two,
    // so it is exact. The expected value therefore depends only on the addition order and the
    // final halving.
    sum += static_cast<float>(l) / 32768.0f;
    sum += static_cast<float>(r) / 32768.0f;
    out.push_back(sum / 2.0f);
  }
  return out;
}

// Compares raw bytes rather than using ==, so a +0 where -0 is expected counts as a mismatch.
// Vectors of different lengths are rejected before memcmp runs.
bool bit_equal(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Returns the largest absolute sample, or 0 for an empty vector.
float peak(const std::vector<float>& samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

// 0.125 is (0.5 + -0.25) / 2 and is exactly representable, so exact float equality is a valid
// check here.
TEST(EngineDecode, StereoFrameOfHalfAndMinusQuarterMixesToOneEighth) {
  auto mono = decode_file(fixture("pattern.wav"));
  ASSERT_TRUE(mono.ok()) << mono.error().text;
  EXPECT_EQ(mono.value().samples.at(0), 0.125f);
}

// Every lossless container/codec pairing holds pattern.wav and must decode to its exact mix.
TEST(EngineDecode, LosslessFormatsDecodeBitExact) {
  // Computed once, because every lossless case must produce the same samples and the same length.
  const std::vector<float> expected = pattern_mono();
  struct Case {
    const char* file;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {"pattern.wav", 44100},
      {"pcm_s16be.aiff", 44100},
      {"pcm_s16le_sowt.aiff", 44100},
      {"pcm_s24le.wav", 44100},
      {"pcm_s24be.aiff", 44100},
      {"pcm_s32le.wav", 44100},
      {"pcm_s32be.aiff", 44100},
      {"pcm_s8.aiff", 44100},
      {"pcm_u8.wav", 44100},
      {"pcm_f32le.wav", 44100},
      {"pcm_f32be.aiff", 44100},
      {"pcm_f64le.caf", 44100},
      {"pcm_f64be.aiff", 44100},
      {"pcm_s16le.mkv", 44100},
      {"pcm_s24be.mov", 44100},
      {"pcm_u16le.mov", 96000},
      {"pcm_u16be.mov", 96000},
      {"pcm_u24le.mov", 96000},
      {"pcm_u24be.mov", 96000},
      {"pcm_u32le.mov", 96000},
      {"pcm_u32be.mov", 96000},
      {"flac.flac", 44100},
      {"flac.ogg", 44100},
      {"flac.mkv", 44100},
      {"alac.m4a", 44100},
      {"alac.caf", 44100},
      // A 1.5 MB ID3v2 tag in front: probing starts behind it.
      {"big_id3.flac", 44100},
      // The second track (mono, 48 kHz) is dropped.
      {"two_tracks.mkv", 44100},
  };
  // SCOPED_TRACE tags each failure with the file. An ASSERT failure inside this loop returns from
  // the test body, so the remaining files go unchecked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto mono = decode_file(fixture(c.file));
    ASSERT_TRUE(mono.ok()) << mono.error().text;
    EXPECT_EQ(mono.value().sample_rate, c.rate);
    // bit_equal checks the length as well. The streamed length only helps to diagnose a mismatch.
    EXPECT_TRUE(bit_equal(mono.value().samples, expected))
        << "length " << mono.value().samples.size();
  }
}

// The lossy codecs hold a 1-s stereo 440 Hz tone at amplitude 0.5 (their own encoder delay
// and padding are decoded too: gapless trimming is off).
TEST(EngineDecode, LossyCodecsDecodeTheTone) {
  // rate defaults to 44100, so only the two lower-rate MP3 cases give a sixth field.
  struct Case {
    const char* file;
    std::size_t min_frames, max_frames;
    float min_peak, max_peak;
    std::uint32_t rate = 44100;
  };
  // Frame bounds allow for codec delay and padding around the 44100 frames of the tone. For
  // example, 46080 is 40 frames of 1152, 44928 is 39 frames of 1152, and 45056 to 47104 spans 44
  // to 46 blocks of 1024.
  const Case cases[] = {
      {"aac.aac", 45056, 47104, 0.45f, 0.55f},
      {"aac.m4a", 45056, 47104, 0.45f, 0.55f},
      {"aac.mkv", 45056, 47104, 0.45f, 0.55f},
      {"aac.caf", 45056, 47104, 0.45f, 0.55f},
      {"adpcm_ms.wav", 44100, 45100, 0.48f, 0.52f},
      {"adpcm_ima_wav.wav", 44100, 45100, 0.48f, 0.52f},
      {"adpcm_ima_qt.aiff", 44100, 45100, 0.48f, 0.52f},
      {"adpcm_ima_qt.caf", 44100, 45100, 0.48f, 0.52f},
      {"mp3.mp3", 46080, 46080, 0.45f, 0.55f},  // 1105 frames of delay plus padding
      {"mp3_noxing.mp3", 46080, 46080, 0.45f, 0.55f},
      {"mp3.mov", 46080, 46080, 0.45f, 0.55f},
      {"mp2.mp2", 44928, 44928, 0.48f, 0.52f},
      {"mp2.mkv", 44928, 44928, 0.48f, 0.52f},
      {"vorbis.ogg", 44100, 45100, 0.45f, 0.55f},
      {"vorbis.webm", 44100, 45100, 0.45f, 0.55f},
      {"alaw.wav", 44100, 44100, 0.48f, 0.52f},
      {"mulaw.caf", 44100, 44100, 0.48f, 0.52f},
      {"cover.mp3", 46080, 46080, 0.45f, 0.55f},  // ID3v2 with a cover picture
      {"mp3_mpeg2.mp3", 22050, 24000, 0.45f, 0.55f, 22050},
      {"mp3_mpeg25.mp3", 11025, 13000, 0.45f, 0.55f, 11025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto mono = decode_file(fixture(c.file));
    ASSERT_TRUE(mono.ok()) << mono.error().text;
    EXPECT_EQ(mono.value().sample_rate, c.rate);
    EXPECT_GE(mono.value().samples.size(), c.min_frames);
    EXPECT_LE(mono.value().samples.size(), c.max_frames);
    EXPECT_GE(peak(mono.value().samples), c.min_peak);
    EXPECT_LE(peak(mono.value().samples), c.max_peak);
  }
}

// The expected length traces as 40 × 384 = 15360 samples. The peak check only rules out silence.
TEST(EngineDecode, MpegLayerOneStream) {
  auto mono = decode_file(fixture("layer1.mp3"));  // 40 frames of 384, 48 kHz mono
  ASSERT_TRUE(mono.ok()) << mono.error().text;
  EXPECT_EQ(mono.value().sample_rate, 48000u);
  EXPECT_EQ(mono.value().samples.size(), 40u * 384u);
  EXPECT_GT(peak(mono.value().samples), 0.1f);
}

// The stored values wrap through int16_t. For example, k = 5 gives 39595, which reads back as
// 39595 − 65536 = −25941 and then becomes −25941 / 32768.
TEST(EngineDecode, MonoFileIsBitExact) {
  auto mono = decode_file(fixture("mono.wav"));
  ASSERT_TRUE(mono.ok()) << mono.error().text;
  std::vector<float> expected;
  for (int k = 0; k < 20000; ++k) {
    expected.push_back(static_cast<float>(static_cast<std::int16_t>((k * 7919) % 65536)) /
                       32768.0f);
  }
  EXPECT_TRUE(bit_equal(mono.value().samples, expected));
}

TEST(EngineDecode, FiveChannelsSumInChannelOrder) {
  auto mono = decode_file(fixture("five.wav"));
  ASSERT_TRUE(mono.ok()) << mono.error().text;
  // The same generator as engine_fixture_gen's five.wav.
  std::uint32_t state = 12345;
  // Same constants as the generator's Lcg: the top 24 bits of the state, scaled to [0, 1), then
  // mapped to [-1, 1). Because consecutive draws are the interleaved channels of one frame, the
  // draw order must match the file's layout.
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f * 2.0f - 1.0f;
  };
  std::vector<float> expected;
  for (int f = 0; f < 3000; ++f) {
    float sum = -0.0f;
    // Channels are summed in order 0 to 4 because float addition is not associative. A different
    // order could change the last bit and fail bit_equal.
    for (int c = 0; c < 5; ++c) sum += next();
    expected.push_back(sum / 5.0f);
  }
  EXPECT_TRUE(bit_equal(mono.value().samples, expected));
}

// Only a frame whose channels are both -0 keeps the sign. Any +0 operand, or 0.5 + -0.5, gives +0
// under round-to-nearest.
TEST(EngineDecode, NegativeZeroFrameStaysNegativeZero) {
  auto mono = decode_file(fixture("negzero.wav"));
  ASSERT_TRUE(mono.ok()) << mono.error().text;
  const auto& s = mono.value().samples;
  ASSERT_EQ(s.size(), 4u);
  EXPECT_TRUE(s[0] == 0.0f && std::signbit(s[0]));   // (-0, -0)
  EXPECT_TRUE(s[1] == 0.0f && !std::signbit(s[1]));  // (0, -0)
  EXPECT_TRUE(s[2] == 0.0f && !std::signbit(s[2]));  // (-0, 0)
  EXPECT_TRUE(s[3] == 0.0f && !std::signbit(s[3]));  // (0.5, -0.5)
}

TEST(EngineDecode, SampleRateComesFromTheTrack) {
  auto mono = decode_file(fixture("rate48k.wav"));
  ASSERT_TRUE(mono.ok()) << mono.error().text;
  EXPECT_EQ(mono.value().sample_rate, 48000u);
  // 4800 samples at 48000 Hz is 0.1 s. The file's rate, not a default, must reach the result.
  EXPECT_EQ(mono.value().samples.size(), 4800u);
}

// corrupt.flac is flac.flac (4096-frame blocks) with a broken subframe in block 5.
TEST(EngineDecode, MalformedPacketIsSkippedAndTheRestFollowsInOrder) {
  auto mono = decode_file(fixture("corrupt.flac"));
  ASSERT_TRUE(mono.ok()) << mono.error().text;
  const std::vector<float> expected = pattern_mono();
  const std::vector<float>& got = mono.value().samples;
  // Guarantees that something was dropped, and keeps the unsigned subtraction on the next line
  // from wrapping.
  ASSERT_LT(got.size(), expected.size());
  const std::size_t missing = expected.size() - got.size();
  EXPECT_EQ(missing % 4096, 0u);
  // prefix counts the leading samples that match the reference. For example, if one 4096-frame
  // block is lost after the first four, prefix is 16384 and missing is 4096. Each later got[i]
  // must then equal expected[i + 4096].
  std::size_t prefix = 0;
  while (prefix < got.size() && got[prefix] == expected[prefix]) ++prefix;
  EXPECT_EQ(prefix % 4096, 0u);
  EXPECT_GT(prefix, 0u);  // FFmpeg's FLAC parser hands blocks 1-5 out as one bad packet
  for (std::size_t i = prefix; i < got.size(); ++i) {
    ASSERT_EQ(got[i], expected[i + missing]) << "sample " << i;
  }
}

// FFmpeg's CAF reader answers a read past the end of its packet table with AVERROR(EIO), no
// system call having failed: that is the end of the stream, and the packets the table lists are
// decoded.
TEST(EngineDecode, CafPacketTableEndingBeforeItsDataEndsTheStream) {
  auto mono = decode_file(fixture("short_pakt.caf"));  // alac.caf listing 8 of its 11 packets
  ASSERT_TRUE(mono.ok()) << mono.error().text;
  std::vector<float> expected = pattern_mono();
  // Each listed ALAC packet holds 4096 frames here, so the decoded stream must be exactly the
  // first 8 × 4096 = 32768 samples of the mix.
  expected.resize(8 * 4096);
  EXPECT_TRUE(bit_equal(mono.value().samples, expected))
      << "length " << mono.value().samples.size();
}

// Error texts are compared verbatim, including the OS error suffix, so any change in formatting
// breaks these cases.
TEST(EngineDecode, FailuresOfTheOpeningSteps) {
  struct Case {
    std::string path;
    const char* text;
  };
  const Case cases[] = {
      {fixture("no-such-file.mp3"), "No such file or directory (os error 2)"},
      {fixture(""), "Is a directory (os error 21)"},
      // The name plays no part: a text file called .mp3, an empty file, and data that FFmpeg
      // recognises but that is no supported container (a PNG picture).
      {fixture("text.mp3"), "unsupported feature: core (probe): no suitable format reader found"},
      {fixture("empty.wav"), "unsupported feature: core (probe): no suitable format reader found"},
      {fixture("cover.png"), "unsupported feature: core (probe): no suitable format reader found"},
      {fixture("opus.ogg"), "unsupported feature: core (codec):unsupported codec"},
      // A video track listed first is the default track; it has no sample rate either, and the
      // codec error comes first.
      {fixture("video_first.mp4"), "unsupported feature: core (codec):unsupported codec"},
      // FFmpeg's AIFF reader returns a frame count above 2^31 - 1 as its error code, which here
      // reads as ENOENT, EPERM, EACCES and EIO. No system call failed: the file is malformed.
      {fixture("frames_fffffffe.aiff"), "malformed stream: No such file or directory"},
      {fixture("frames_ffffffff.aiff"), "malformed stream: Operation not permitted"},
      {fixture("frames_fffffff3.aiff"), "malformed stream: Permission denied"},
      {fixture("frames_fffffffb.aiff"), "malformed stream: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto mono = decode_file(c.path);
    // The failure check stops the test before error() is read on a successful result.
    ASSERT_FALSE(mono.ok());
    EXPECT_EQ(mono.error().text, c.text);
  }
}

// Opens the default track through the FFmpeg backend without decoding. The test checks the rate, a
// time base of 1/rate and the optional frame count.
TEST(EngineDecode, TrackFieldsFromFFmpeg) {
  struct Case {
    const char* file;
    std::uint32_t rate;
    std::optional<std::uint64_t> frames;
  };
  const Case cases[] = {
      {"pattern.wav", 44100, 44100},
      {"pcm_s16be.aiff", 44100, 44100},
      {"flac.flac", 44100, 44100},
      {"alac.m4a", 44100, 44100},
      {"vorbis.ogg", 44100, 44100},
      {"mp3.mp3", 44100, 46080},                // Xing/Info frame count
      {"flac.mkv", 44100, 44100},               // from the segment duration
      {"mp3_noxing.mp3", 44100, std::nullopt},  // bit-rate estimates are no frame count
      {"mp2.mp2", 44100, std::nullopt},
      {"aac.aac", 44100, std::nullopt},
      {"layer1.mp3", 48000, std::nullopt},
      {"pcm_u16le.mov", 96000, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto open = audio_analysis::open_default_track(fixture(c.file),
                                                   audio_analysis::media::ffmpeg_backend());
    ASSERT_TRUE(open.ok()) << open.error().text;
    const auto& track = open.value().track;
    EXPECT_EQ(track.sample_rate, c.rate);
    // ASSERT rather than EXPECT, because the next lines dereference the time base.
    ASSERT_TRUE(track.time_base.has_value());
    EXPECT_EQ(track.time_base->numer, 1u);
    EXPECT_EQ(track.time_base->denom, c.rate);
    EXPECT_EQ(track.frame_count, c.frames);
  }
}

// Only the io kind shows its message without a prefix. reset_required produces fixed text whatever
// its message holds.
TEST(EngineMedia, ErrorKindTexts) {
  EXPECT_EQ((MediaError{ErrorKind::io, "Input/output error (os error 5)"}.text()),
            "Input/output error (os error 5)");
  EXPECT_EQ((MediaError{ErrorKind::malformed_stream, "bad"}.text()), "malformed stream: bad");
  EXPECT_EQ((MediaError{ErrorKind::seek, "out of range"}.text()), "seek error: out of range");
  EXPECT_EQ((MediaError{ErrorKind::unsupported_feature, "x"}.text()), "unsupported feature: x");
  EXPECT_EQ((MediaError{ErrorKind::limit, "Cannot allocate memory"}.text()),
            "limit reached: Cannot allocate memory");
  EXPECT_EQ((MediaError{ErrorKind::reset_required, ""}.text()), "decoder needs to be reset");
  EXPECT_EQ(audio_analysis::media::io_error(5).text(), "Input/output error (os error 5)");
  EXPECT_EQ(audio_analysis::media::end_of_stream().text(), "end of stream");
}

// Splits a timestamp into whole seconds and a fraction. 5000 ticks of 1/44100 give 0 s and 0.1134,
// and 44100 × 7 + 22050 ticks give 7 s and exactly 0.5.
TEST(EngineMedia, TimeOfTimestamp) {
  using audio_analysis::media::time_of_timestamp;
  auto t = time_of_timestamp({1, 44100}, 5000);
  EXPECT_EQ(t.seconds, 0u);
  EXPECT_DOUBLE_EQ(t.frac, 5000.0 / 44100.0);
  t = time_of_timestamp({1, 44100}, 44100u * 7 + 22050);
  EXPECT_EQ(t.seconds, 7u);
  EXPECT_DOUBLE_EQ(t.frac, 0.5);
  // No overflow where timestamp × numerator exceeds 64 bits.
  t = time_of_timestamp({1u << 30, 1u << 31}, std::uint64_t{1} << 40);
  EXPECT_EQ(t.seconds, std::uint64_t{1} << 39);
  EXPECT_EQ(t.frac, 0.0);
}

// --- The scripted fake: failures that FFmpeg does not produce. ---

using fake_media::FakeBackend;
using fake_media::packet;
using fake_media::read_failure;
using fake_media::Script;
using fake_media::undecodable;

TEST(EngineDecodeFake, PacketLoopOutcomes) {
  const MediaError malformed{ErrorKind::malformed_stream, "bad packet"};
  struct Case {
    const char* name;
    std::vector<fake_media::Step> steps;
    std::optional<std::string> error;  // else the samples
    std::vector<float> samples;
  };
  // With an error set, the call must fail with that text; otherwise samples must match exactly. In
  // the channel case, (0.5 + 0.25) / 2 = 0.375, 0.125 / 1 = 0.125 and (0.25 + 0.5 + 0.75) / 3 =
  // 0.5. In the track case, packets tagged 7 are dropped because the script's default track has id
  // 0. An all-malformed stream still succeeds, with no samples.
  const std::vector<Case> cases = {
      {"end of stream ends the loop", {packet({0.5f}, 1), packet({0.25f}, 1)}, {}, {0.5f, 0.25f}},
      {"an I/O error ends the loop",
       {packet({0.5f}, 1), read_failure(audio_analysis::media::io_error(5)), packet({0.25f}, 1)},
       {},
       {0.5f}},
      {"reset-required read fails the call",
       {packet({0.5f}, 1), read_failure({ErrorKind::reset_required, ""})},
       "decoder needs to be reset",
       {}},
      {"malformed read fails the call",
       {packet({0.5f}, 1), read_failure(malformed)},
       "malformed stream: bad packet",
       {}},
      {"malformed packet is skipped",
       {packet({0.5f}, 1), undecodable(malformed), packet({0.25f}, 1)},
       {},
       {0.5f, 0.25f}},
      {"decode I/O error ends the loop",
       {packet({0.5f}, 1), undecodable(audio_analysis::media::io_error(5)), packet({0.25f}, 1)},
       {},
       {0.5f}},
      {"decode limit error fails the call",
       {packet({0.5f}, 1), undecodable({ErrorKind::limit, "Cannot allocate memory"})},
       "limit reached: Cannot allocate memory",
       {}},
      {"decode seek error fails the call",
       {undecodable({ErrorKind::seek, "odd"})},
       "seek error: odd",
       {}},
      {"other tracks are dropped",
       {packet({0.5f}, 1, 0, 7), packet({0.25f}, 1), packet({0.75f}, 1, 0, 7)},
       {},
       {0.25f}},
      {"channel count per buffer",
       {packet({0.5f, 0.25f}, 2), packet({0.125f}, 1), packet({0.25f, 0.5f, 0.75f}, 3)},
       {},
       {0.375f, 0.125f, 0.5f}},
      {"all packets malformed gives an empty buffer",
       {undecodable(malformed), undecodable(malformed)},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Script and backend per case. FakeBackend takes the Script by value, so the local can
    // go out of scope safely.
    Script script;
    script.steps = c.steps;
    FakeBackend backend(script);
    // The fake's open ignores the path.
    auto mono = audio_analysis::decode_file("any", backend);
    if (c.error) {
      ASSERT_FALSE(mono.ok());
      EXPECT_EQ(mono.error().text, *c.error);
    } else {
      // gtest evaluates the streamed error() only when the assertion fails.
      ASSERT_TRUE(mono.ok()) << mono.error().text;
      EXPECT_EQ(mono.value().samples, c.samples);
      // 44100 comes from the default Track in Script, since no case overrides it.
      EXPECT_EQ(mono.value().sample_rate, 44100u);
    }
  }
}

// Each block uses its own Script and checks one step of the opening order: open, then default
// track, then decoder creation, then sample rate.
TEST(EngineDecodeFake, TrackChecksInOrder) {
  const MediaError unsupported{ErrorKind::unsupported_feature, "core (codec):unsupported codec"};
  {
    Script script;
    script.open_error = audio_analysis::media::io_error(13);
    FakeBackend backend(script);
    EXPECT_EQ(audio_analysis::decode_file("x", backend).error().text,
              "Permission denied (os error 13)");
  }
  {
    Script script;
    // With no track, default_track returns nullopt and decode_file stops before making a decoder.
    script.track.reset();
    FakeBackend backend(script);
    EXPECT_EQ(audio_analysis::decode_file("x", backend).error().text, "No default track");
  }
  {
    Script script;
    // The -> is valid only because the default Script holds a track.
    script.track->sample_rate.reset();
    FakeBackend backend(script);
    EXPECT_EQ(audio_analysis::decode_file("x", backend).error().text, "Unknown sample rate");
  }
  {
    Script script;  // no sample rate and an unsupported codec: the codec error comes first
    script.track->sample_rate.reset();
    script.decoder_error = unsupported;
    FakeBackend backend(script);
    EXPECT_EQ(audio_analysis::decode_file("x", backend).error().text,
              "unsupported feature: core (codec):unsupported codec");
  }
  {
    Script script;  // no time base: decode_file does not need one
    script.track->time_base.reset();
    script.steps = {packet({0.5f}, 1)};
    FakeBackend backend(script);
    auto mono = audio_analysis::decode_file("x", backend);
    ASSERT_TRUE(mono.ok());
    EXPECT_EQ(mono.value().samples, std::vector<float>{0.5f});
  }
}

// packet with zero channels sets frames to the sample count, avoiding a division by zero.
// decode_file then throws rather than returning an error result.
TEST(EngineDecodeFake, BufferWithoutChannelsStopsTheAnalysis) {
  Script script;
  script.steps = {packet({0.5f}, 1), packet({}, 0)};
  FakeBackend backend(script);
  EXPECT_THROW(audio_analysis::decode_file("x", backend), std::runtime_error);
}

}  // namespace
