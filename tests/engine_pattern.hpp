#pragma once

// The stereo 16-bit pattern written by engine_fixture_gen into pattern.wav (44100 frames at
// 44.1 kHz) and copied by ffmpeg into every lossless format. Every value is a multiple of 256,
// so 8-bit encodings hold it exactly. Frame 0 is (16384, -8192).

namespace engine_pattern {

constexpr int kFrames = 44100;

inline void frame(int k, int& left, int& right) {
  left = k == 0 ? 16384 : 256 * ((k * 37) % 200 - 100);
  right = k == 0 ? -8192 : 256 * ((k * 91) % 200 - 100);
}

}  // namespace engine_pattern
