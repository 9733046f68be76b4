#pragma once

// The audio analysis engine: decoding to mono, waveform peaks and key estimation.
// Every function opens the file anew and releases everything before it returns.
// An engine failure is returned as an Error; a failure that stops the analysis itself is a
// C++ exception, which the command layer reports as "Thread panicked".

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace audio_analysis {

// An engine failure with its readable text.
struct Error {
  std::string text;
};

template <class T>
using Result = marvoquelin::Result<T, Error>;

// Mono 32-bit float samples at the track's reported sample rate.
struct MonoBuffer {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

Result<MonoBuffer> decode_file(const std::string& path);

Result<std::vector<float>> generate_waveform_data(const std::string& path, std::uint64_t bins);

Result<std::string> detect_key_from_file(const std::string& path);

std::string detect_key_with_libkeyfinder(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace audio_analysis
