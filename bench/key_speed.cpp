// Speed of key estimation (median of repeated runs on this machine):
//  - detect_key_with_libkeyfinder on 1.2 million samples (the three excerpts' worth), goal 30 ms;
//  - detect_key_from_file on the given file (a 5-minute MP3 for the goal of 60 ms).
// Usage: key_speed FILE [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <vector>

#include "audio_analysis/audio_analysis.hpp"
#include "keyfinder_binding/libkeyfinder_sys.hpp"

namespace {

// Milliseconds from time_ms: the middle of the sorted run times and the smallest.
struct Timing {
  double median, fastest;
};

// Runs body the given number of times, timing each with the steady clock, and sorts the times; the
// median is at index size/2, the 11th fastest for the default 21 runs and the upper middle for an
// even count.
Timing time_ms(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: key_speed FILE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  auto decoded = audio_analysis::decode_file(argv[1]);
  if (!decoded) {
    std::fprintf(stderr, "%s: %s\n", argv[1], decoded.error().text.c_str());
    return 1;
  }
  const auto& mono = decoded.value();
  const std::size_t frames = mono.samples.size();
  std::printf("file: %s, %zu frames at %u Hz (%.1f s)\n", argv[1], frames, mono.sample_rate,
              static_cast<double>(frames) / mono.sample_rate);

  // Three excerpts of 400000 samples around 1/6, 1/2 and 5/6, as the estimation takes them.
  std::vector<float> excerpts;
  // For a 5-minute track at 44100 Hz (13,230,000 frames) the marks are 2,205,000, 6,615,000 and
  // 11,025,000, each window keeps all 400000 samples and the total is 1,200,000; shorter tracks
  // give clipped, possibly overlapping windows.
  for (std::size_t mark : {frames / 6, frames / 2, 5 * frames / 6}) {
    std::size_t start = mark > 200000 ? mark - 200000 : 0;
    std::size_t end = std::min(frames, start + 400000);
    excerpts.insert(excerpts.end(), mono.samples.begin() + start, mono.samples.begin() + end);
  }
  std::string key;
  Timing estimate = time_ms(runs, [&] {
    key = audio_analysis::detect_key_with_libkeyfinder(excerpts, mono.sample_rate);
  });
  std::printf("detect_key_with_libkeyfinder, %zu samples: median %.1f ms, fastest %.1f ms (%s)\n",
              excerpts.size(), estimate.median, estimate.fastest, key.c_str());

  // Times only building the binding's AudioData from the excerpts, with no analysis, to show how
  // much of the first figure is the copy into the binding.
  Timing append = time_ms(runs, [&] {
    libkeyfinder_sys::AudioData audio;
    audio.set_frame_rate(mono.sample_rate);
    audio.set_channels(1);
    audio.extend(excerpts);
  });
  std::printf("  of which the append through the binding: median %.1f ms, fastest %.1f ms\n",
              append.median, append.fastest);

  // Includes decoding the file; on failure key takes the error text, so the printed line shows why
  // instead of a key.
  Timing whole = time_ms(runs, [&] {
    auto result = audio_analysis::detect_key_from_file(argv[1]);
    key = result ? result.value() : result.error().text;
  });
  std::printf("detect_key_from_file: median %.1f ms, fastest %.1f ms (%s)\n", whole.median,
              whole.fastest, key.c_str());
}
