// Fuzzes the media layer and the engine over it. The first input byte picks the waveform's bin
// count (1 to 64); the rest is written to a file that goes through the opening steps,
// decode_file, generate_waveform_data and detect_key_from_file.

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio_analysis/audio_analysis.hpp"
#include "audio_analysis/decode.hpp"
#include "bench/fuzz/fuzz_report.hpp"

namespace {

const std::string& input_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/marvoquelin-fuzz-media-" +
           std::to_string(getpid());
  }();
  return path;
}

void write_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(input_path().c_str(), "wb");
  if (!file) std::abort();
  if (size && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

void remove_input() {
  std::remove(input_path().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(remove_input);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t bins = 1 + data[0] % 64;
  write_input(data + 1, size - 1);
  const std::string& path = input_path();
  try {
    auto open = audio_analysis::open_default_track(path, audio_analysis::media::ffmpeg_backend());
    (void)open;
  } catch (const std::exception& e) {
    fuzz::report_exception("open_default_track", e);
  }
  try {
    auto mono = audio_analysis::decode_file(path);
    if (mono && mono.value().sample_rate == 0 && !mono.value().samples.empty()) std::abort();
  } catch (const std::exception& e) {
    fuzz::report_exception("decode_file", e);
  }
  try {
    auto peaks = audio_analysis::generate_waveform_data(path, bins);
    if (peaks && peaks.value().size() != bins) std::abort();
  } catch (const std::exception& e) {
    fuzz::report_exception("generate_waveform_data", e);
  }
  try {
    auto key = audio_analysis::detect_key_from_file(path);
    (void)key;
  } catch (const std::exception& e) {
    fuzz::report_exception("detect_key_from_file", e);
  }
  // Fork-mode workers end without running exit handlers: leave no file behind.
  remove_input();
  return 0;
}
