#pragma once

// Key estimation: the key-name table and the plan of the excerpts that detect_key_from_file
// decodes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio_analysis/audio_analysis.hpp"
#include "audio_analysis/media.hpp"

namespace audio_analysis {

// Key names by key index: tonics rising by a semitone from A, major then minor; 24 "Unknown".
extern const std::array<std::string_view, 25> kKeyNames;

// Frames before each mark (1/6, 1/2 and 5/6 of the track) at which an excerpt starts.
constexpr std::uint64_t kExcerptLeadIn = 200000;
// Mono samples that end an excerpt once the buffer has grown by at least this many.
constexpr std::uint64_t kExcerptLength = 400000;

// The excerpt starts for a track of frame_count frames (0: unknown): three starts, each the lead
// in before its mark and never below 0, or the single start 0 for an unknown count.
std::vector<std::uint64_t> plan_excerpt_starts(std::uint64_t frame_count);

// detect_key_from_file over any media backend (tests pass a scripted fake).
Result<std::string> detect_key_from_file(const std::string& path, media::Backend& backend);

}  // namespace audio_analysis
