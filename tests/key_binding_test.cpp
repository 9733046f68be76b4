// The key-detection binding: the call sequence of an append, the key-index clamp, exact
// widening of samples, and library failures surfacing as binding failures.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "keyfinder_binding/libkeyfinder_sys.hpp"

namespace {

// A stand-in for the shim that records every call the append makes.
struct RecordedAudio {
  std::uint32_t count = 0;
  std::vector<std::string> calls;
};

// Stands in for the shim type that append is templated on. Each static function logs its call
// name, with its argument where it has one, so a test can compare the exact order of calls append
// makes.
struct RecordingShim {
  static std::uint32_t get_sample_count(const RecordedAudio& audio) {
    // The cast lets a read through a const reference still be logged; every RecordedAudio in these
    // tests is a non-const object, so writing through it is defined.
    const_cast<RecordedAudio&>(audio).calls.push_back("getSampleCount");
    return audio.count;
  }
  static void add_to_sample_count(RecordedAudio& audio, std::uint32_t n) {
    audio.calls.push_back("addToSampleCount " + std::to_string(n));
    audio.count += n;
  }
  static void reset_iterators(RecordedAudio& audio) { audio.calls.push_back("resetIterators"); }
  static void advance_write_iterator(RecordedAudio& audio, std::uint32_t by) {
    audio.calls.push_back("advanceWriteIterator " + std::to_string(by));
  }
  static void set_sample_at_write_iterator(RecordedAudio& audio, float sample) {
    // std::to_string prints a float with six decimals, which is why the expected entries read
    // "0.500000" and "-0.250000".
    audio.calls.push_back("setSampleAtWriteIterator " + std::to_string(sample));
  }
};

TEST(KeyBinding, AppendMakesTheLibraryCallsInOrder) {
  struct Case {
    std::uint32_t held;
    std::vector<float> samples;
    std::vector<std::string> calls;
  };
  // Traced for held 7 and one sample: the count is read (7) and grown by 1, the iterators are
  // reset, and the write iterator is moved past the 7 held samples before each new sample is set
  // and followed by a step of 1.
  const Case cases[] = {
      {0, {}, {}},  // nothing to append: no call at all
      {0,
       {0.5f, -0.25f},
       {"getSampleCount", "addToSampleCount 2", "resetIterators", "advanceWriteIterator 0",
        "setSampleAtWriteIterator 0.500000", "advanceWriteIterator 1",
        "setSampleAtWriteIterator -0.250000", "advanceWriteIterator 1"}},
      {7,
       {1.0f},
       {"getSampleCount", "addToSampleCount 1", "resetIterators", "advanceWriteIterator 7",
        "setSampleAtWriteIterator 1.000000", "advanceWriteIterator 1"}},
  };
  for (const Case& c : cases) {
    RecordedAudio audio{c.held, {}};
    libkeyfinder_sys::detail::append<RecordingShim>(audio, c.samples);
    EXPECT_EQ(audio.calls, c.calls) << "held " << c.held;
    // The count must grow by exactly the number of appended samples, including none for an empty
    // append.
    EXPECT_EQ(audio.count, c.held + c.samples.size());
  }
}

TEST(KeyBinding, AppendPastTheSampleLimitIsRefusedBeforeTheCountGrows) {
  // One more sample would overflow the 32-bit count, so append must throw after only reading the
  // count and never call addToSampleCount.
  RecordedAudio audio{std::numeric_limits<std::uint32_t>::max(), {}};
  const float sample = 0;
  EXPECT_THROW(libkeyfinder_sys::detail::append<RecordingShim>(audio, {&sample, 1}),
               libkeyfinder_sys::Failure);
  EXPECT_EQ(audio.calls, std::vector<std::string>{"getSampleCount"});
}

// Key numbers 0 to 24 pass through unchanged, and anything larger maps to 24, so even the maximum
// 32-bit value stays a valid table index.
TEST(KeyBinding, KeyIndexClampsLargeKeyNumbersTo24) {
  const std::uint32_t cases[][2] = {
      {0, 0}, {23, 23}, {24, 24}, {25, 24}, {std::numeric_limits<std::uint32_t>::max(), 24}};
  for (const auto& c : cases) EXPECT_EQ(libkeyfinder_sys::detail::key_index(c[0]), c[1]);
}

// Values that lose or risk precision on narrowing (0.1, one third, a tiny magnitude) must come
// back as the same double, and -0.0 must keep its sign bit, which EXPECT_EQ alone would not catch
// because -0.0 equals 0.0.
TEST(KeyBinding, SamplesReachTheLibraryWidenedExactly) {
  auto audio = keyfinder_bridge::new_audiodata();
  const float samples[] = {0.1f, -1.0f / 3.0f, 1e-30f, -0.0f};
  // The count is grown before the iterators are reset and written, in the same order that append
  // uses.
  keyfinder_bridge::add_to_sample_count(*audio, 4);
  keyfinder_bridge::reset_iterators(*audio);
  for (float x : samples) {
    keyfinder_bridge::set_sample_at_write_iterator(*audio, x);
    keyfinder_bridge::advance_write_iterator(*audio, 1);
  }
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(audio->getSample(i), static_cast<double>(samples[i]));
    EXPECT_EQ(std::signbit(audio->getSample(i)), std::signbit(samples[i]));
  }
}

TEST(KeyBinding, SecondAppendGrowsTheCountByItsOwnSamples) {
  libkeyfinder_sys::AudioData audio;
  const std::vector<float> first(5, 0.25f), second(3, -0.5f);
  audio.extend(first);
  // An empty extend makes no call, so the total is 5 + 0 + 3 = 8.
  audio.extend({});
  audio.extend(second);
  EXPECT_EQ(audio.sample_count(), 8u);
}

TEST(KeyBinding, LibraryExceptionsLeaveAsBindingFailures) {
  libkeyfinder_sys::AudioData audio;
  try {
    // The library refuses zero channels; the Failure carries the library's own message after a
    // prefix naming the library.
    audio.set_channels(0);
    FAIL() << "no failure";
  } catch (const libkeyfinder_sys::Failure& e) {
    EXPECT_STREQ(e.what(), "key-detection library: Channel count must be at least 1");
  }

  // Samples without a frame rate: the analysis itself fails.
  const std::vector<float> samples(1000, 0.5f);
  audio.extend(samples);
  libkeyfinder_sys::KeyFinder key_finder;
  try {
    key_finder.key_of_audio(audio);
    FAIL() << "no failure";
  } catch (const libkeyfinder_sys::Failure& e) {
    EXPECT_STREQ(e.what(), "key-detection library: Frame rate not set");
  }
}

// A moved-from handle must throw Failure with "empty handle" on use, while the handle it moved
// into keeps working.
TEST(KeyBinding, MovedFromHandleFailsInsteadOfCrashing) {
  libkeyfinder_sys::AudioData audio;
  libkeyfinder_sys::AudioData moved = std::move(audio);
  try {
    audio.set_frame_rate(44100);  // NOLINT(bugprone-use-after-move): the point of the test
    FAIL() << "no failure";
  } catch (const libkeyfinder_sys::Failure& e) {
    EXPECT_STREQ(e.what(), "key-detection binding: empty handle");
  }
  moved.set_frame_rate(44100);
}

}  // namespace
