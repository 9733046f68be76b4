// Key estimation from samples: key names, excerpt plan, silence and synthetic cadences.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio_analysis/audio_analysis.hpp"
#include "audio_analysis/key.hpp"
#include "keyfinder_binding/libkeyfinder_sys.hpp"

namespace {

using audio_analysis::detect_key_with_libkeyfinder;

// Each tonic from A to G# contributes Major then Minor, so index 2k is a major key and 2k+1 its
// minor. Index 24 is "Unknown", the value key_index clamps large numbers to.
TEST(KeyNames, TableNamesEveryTonicFromAMajorFirstThenUnknown) {
  const char* const tonics[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
  std::vector<std::string> expected;
  for (const char* tonic : tonics) {
    expected.push_back(std::string(tonic) + " Major");
    expected.push_back(std::string(tonic) + " Minor");
  }
  expected.push_back("Unknown");
  ASSERT_EQ(audio_analysis::kKeyNames.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(audio_analysis::kKeyNames[i], expected[i]) << "index " << i;
  }
}

// The starts are the marks at n/6, n/2 and 5n/6 (integer division) less a lead-in of 200000
// frames, floored at 0. For 12000000 frames the marks are 2000000, 6000000 and 10000000, giving
// 1800000, 5800000 and 9800000. For 300000 frames the marks are 50000, 150000 and 250000, giving
// 0, 0 and 50000.
TEST(KeyExcerpts, StartsLieTheLeadInBeforeTheMarksAndNeverBelowZero) {
  struct Case {
    std::uint64_t frames;
    std::vector<std::uint64_t> starts;
  };
  const Case cases[] = {
      {12000000, {1800000, 5800000, 9800000}},
      {1200000, {0, 400000, 800000}},
      {1, {0, 0, 0}},
      {0, {0}},                        // unknown count: one excerpt from the beginning
      {300000, {0, 0, 50000}},         // shorter than an excerpt
      {1200005, {0, 400002, 800004}},  // n/6 = 200000 still gives 0
      {1200006, {1, 400003, 800005}},
      {400001, {0, 0, 133334}},  // n/2 = 200000
      {400002, {0, 1, 133335}},
      {240000, {0, 0, 0}},  // 5n/6 = 200000
      {240002, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_analysis::plan_excerpt_starts(c.frames), c.starts) << "frames " << c.frames;
  }
}

// Both a long stretch of zeros and a single zero must come out as "Unknown".
TEST(KeyEstimation, SilenceIsUnknown) {
  EXPECT_EQ(detect_key_with_libkeyfinder(std::vector<float>(200000, 0.0f), 44100), "Unknown");
  EXPECT_EQ(detect_key_with_libkeyfinder(std::vector<float>(1, 0.0f), 44100), "Unknown");
}

// A cadence I-IV-V-I (minor: i-iv-V-i with the raised leading tone) in the key with the given
// tonic (semitones above A3; a fraction detunes the whole cadence), each chord a second of three
// tones and a bass root, each tone with four decaying partials, repeated twice.
std::vector<float> cadence(double tonic, bool minor, unsigned rate) {
  // A minor third is 3 semitones above the tonic and a major third 4.
  const int third = minor ? 3 : 4;
  // The chords are semitones above the tonic. The dominant uses 11, the raised leading tone, in
  // both modes, and the last chord repeats the first.
  const std::vector<std::vector<int>> chords = {
      {0, third, 7}, {5, 5 + third, 12}, {7, 11, 14}, {0, third, 7}};
  std::vector<float> out;
  for (int repeat = 0; repeat < 2; ++repeat) {
    for (const auto& chord : chords) {
      std::vector<double> notes;
      for (int n : chord) notes.push_back(57 + tonic + n);
      notes.push_back(45 + tonic + chord[0]);  // bass
      // rate samples per chord make each chord one second long.
      for (unsigned i = 0; i < rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The gain rises linearly to 1 over the first 20 ms of each chord (t * 50 reaches 1 at t =
        // 0.02) and falls the same way over the last 20 ms.
        const double envelope = std::min(1.0, std::min(t, 1.0 - t) * 50);
        double x = 0;
        for (double note : notes) {
          const double f = 440.0 * std::exp2((note - 69) / 12.0);
          for (int h = 1; h <= 4; ++h) x += std::sin(2 * std::numbers::pi * f * h * t) / h;
        }
        out.push_back(static_cast<float>(0.1 * envelope * x));
      }
    }
  }
  return out;
}

TEST(KeyEstimation, CadencesAreNamedByTheirKey) {
  struct Case {
    int tonic;
    bool minor;
    const char* name;
  };
  // Tonics count semitones above A, so 3 is C, 9 is F#, 6 is D# and 10 is G.
  const Case cases[] = {{3, false, "C Major"}, {0, true, "A Minor"},  {9, false, "F# Major"},
                        {6, true, "D# Minor"}, {7, false, "E Major"}, {10, true, "G Minor"},
                        {2, false, "B Major"}, {4, true, "C# Minor"}};
  for (const Case& c : cases) {
    EXPECT_EQ(detect_key_with_libkeyfinder(cadence(c.tonic, c.minor, 44100), 44100), c.name);
  }
  // Another rate takes another decimation and frame size.
  EXPECT_EQ(detect_key_with_libkeyfinder(cadence(3, false, 48000), 48000), "C Major");
}

TEST(KeyEstimation, DetunedCadencesAreNamedByTheirNearestKey) {
  // 3.4 lies 40 cents above C, nearer C than C#, and -0.35 lies 35 cents below A, so both should
  // still be named C Major and A Minor.
  EXPECT_EQ(detect_key_with_libkeyfinder(cadence(3.4, false, 44100), 44100), "C Major");
  EXPECT_EQ(detect_key_with_libkeyfinder(cadence(-0.35, true, 44100), 44100), "A Minor");
}

TEST(KeyEstimation, SamplesThatAreNotFiniteAreIgnored) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::size_t first, every;  // every 0: only the first
    float value;
  } cases[] = {
      {"one NaN", 100000, 0, nan},
      {"one +inf", 100000, 0, inf},
      {"one -inf", 5, 0, -inf},
      {"a NaN in every 1000 samples", 0, 1000, nan},
  };
  for (const Case& c : cases) {
    std::vector<float> samples = cadence(3, false, 44100);  // C major
    // With every at 0 the step adds nothing, and the break below stops after writing the single
    // sample at first.
    for (std::size_t i = c.first; i < samples.size(); i += c.every) {
      samples[i] = c.value;
      if (c.every == 0) break;
    }
    EXPECT_EQ(detect_key_with_libkeyfinder(samples, 44100), "C Major") << c.what;
  }
  // Input made only of NaN leaves nothing to analyse and must give "Unknown".
  EXPECT_EQ(detect_key_with_libkeyfinder(std::vector<float>(100000, nan), 44100), "Unknown");
}

TEST(KeyEstimation, InputWithoutPitchContentIsUnknown) {
  std::vector<float> twenty_ms = cadence(3, false, 44100);
  // 882 samples are 20 ms at 44100 Hz.
  twenty_ms.resize(882);
  struct Case {
    const char* what;
    std::vector<float> samples;
  } cases[] = {
      {"a single sample", {0.5f}},
      {"two samples", {0.5f, -0.5f}},
      {"a constant for 5 s", std::vector<float>(5 * 44100, 0.25f)},
      {"a constant for 1 s, shorter than a frame", std::vector<float>(44100, -0.5f)},
      {"20 ms of a cadence", twenty_ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_key_with_libkeyfinder(c.samples, 44100), "Unknown") << c.what;
  }
}

TEST(KeyEstimation, EstimationsOnSeveralThreadsAtOnceAgree) {
  const std::vector<float> samples = cadence(5, true, 44100);  // D minor
  // results is sized before any thread starts, so each thread's reference to its own element stays
  // valid. No two threads write the same string, and all of them only read the shared samples.
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] { result = detect_key_with_libkeyfinder(samples, 44100); });
  }
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result, "D Minor");
}

TEST(KeyEstimation, LibraryFailureEndsTheEstimationAsAnException) {
  // No frame rate reaches the library as 0, which it refuses.
  EXPECT_THROW(detect_key_with_libkeyfinder(std::vector<float>(1000, 0.5f), 0),
               libkeyfinder_sys::Failure);
}

}  // namespace
