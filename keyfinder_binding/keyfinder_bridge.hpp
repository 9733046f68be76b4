#pragma once

// The shim: the only code written against the key-detection library's classes. Two creation
// functions and eight one-line forwards; libkeyfinder_sys declares them again as its ffi.

#include <cstdint>
#include <memory>

#include "keyfinder/audio_data.hpp"
#include "keyfinder/key_finder.hpp"

namespace keyfinder_bridge {

// Exactly one library object each; a reference to a wrapper is handed to the library as that
// object.
struct AudioDataWrapper : KeyFinder::AudioData {};
struct KeyFinderWrapper : KeyFinder::KeyFinder {};

std::unique_ptr<KeyFinderWrapper> new_keyfinder();
std::unique_ptr<AudioDataWrapper> new_audiodata();

std::uint32_t key_of_audio(KeyFinderWrapper& key_finder, const AudioDataWrapper& audio);
void set_frame_rate(AudioDataWrapper& audio, std::uint32_t frame_rate);
void set_channels(AudioDataWrapper& audio, std::uint32_t channels);
std::uint32_t get_sample_count(const AudioDataWrapper& audio);
void add_to_sample_count(AudioDataWrapper& audio, std::uint32_t count);
void reset_iterators(AudioDataWrapper& audio);
void advance_write_iterator(AudioDataWrapper& audio, std::uint32_t by);
// Widens the sample exactly to a 64-bit float.
void set_sample_at_write_iterator(AudioDataWrapper& audio, float sample);

}  // namespace keyfinder_bridge
