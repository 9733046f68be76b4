#pragma once

// The binding over the key-detection library: two owning handles, AudioData (the samples) and
// KeyFinder (the analysis), whose operations call the shim through `ffi`.
//
// Any exception from the library or the shim is stopped where the binding calls into the shim
// and rethrown as libkeyfinder_sys::Failure: it ends the analysis that made the call (the
// command layer reports "Thread panicked"), never the process. Declare the AudioData before the
// KeyFinder so that unwinding releases the KeyFinder first.

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "keyfinder_binding/keyfinder_bridge.hpp"

namespace libkeyfinder_sys {

// The shim's functions, one to one under the same names.
namespace ffi {
using keyfinder_bridge::AudioDataWrapper;
using keyfinder_bridge::KeyFinderWrapper;

using keyfinder_bridge::add_to_sample_count;
using keyfinder_bridge::advance_write_iterator;
using keyfinder_bridge::get_sample_count;
using keyfinder_bridge::key_of_audio;
using keyfinder_bridge::new_audiodata;
using keyfinder_bridge::new_keyfinder;
using keyfinder_bridge::reset_iterators;
using keyfinder_bridge::set_channels;
using keyfinder_bridge::set_frame_rate;
using keyfinder_bridge::set_sample_at_write_iterator;
}  // namespace ffi

// A failure inside the library or the shim, or an operation on an empty handle.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {

// Runs one call into the shim; whatever it throws leaves as a Failure.
template <class Call>
decltype(auto) guarded(Call&& call) {
  try {
    return call();
  } catch (const Failure&) {
    throw;
  } catch (const std::exception& e) {
    throw Failure(std::string("key-detection library: ") + e.what());
  } catch (...) {
    throw Failure("key-detection library: unknown exception");
  }
}

// The append sequence over a set of shim functions (the ffi; tests pass a recorder):
// count, make room, rewind, step behind the samples held, then store and step for each sample.
template <class Shim, class Wrapper>
void append(Wrapper& audio, std::span<const float> samples) {
  if (samples.empty()) return;
  // Copied first: the number of new samples is fixed before the library's count grows.
  const std::vector<float> copy(samples.begin(), samples.end());
  const std::uint32_t held = Shim::get_sample_count(audio);
  if (copy.size() > std::numeric_limits<std::uint32_t>::max() - held) {
    throw Failure("key-detection library: more than 4294967295 samples");
  }
  Shim::add_to_sample_count(audio, static_cast<std::uint32_t>(copy.size()));
  Shim::reset_iterators(audio);
  Shim::advance_write_iterator(audio, held);
  for (float sample : copy) {
    Shim::set_sample_at_write_iterator(audio, sample);
    Shim::advance_write_iterator(audio, 1);
  }
}

// The key index of a library key number: 0 to 24 unchanged, anything larger 24.
constexpr std::uint32_t key_index(std::uint32_t key_number) {
  return key_number < 24 ? key_number : 24;
}

}  // namespace detail

class AudioData {
 public:
  AudioData();
  AudioData(AudioData&&) noexcept = default;
  AudioData& operator=(AudioData&&) noexcept = default;

  void set_frame_rate(std::uint32_t frame_rate);
  void set_channels(std::uint32_t channels);
  std::uint32_t sample_count() const;
  // Appends the samples in order (no library call for none).
  void extend(std::span<const float> samples);

 private:
  friend class KeyFinder;
  ffi::AudioDataWrapper& wrapper();
  const ffi::AudioDataWrapper& wrapper() const;

  std::unique_ptr<ffi::AudioDataWrapper> inner_;
};

class KeyFinder {
 public:
  KeyFinder();
  KeyFinder(KeyFinder&&) noexcept = default;
  KeyFinder& operator=(KeyFinder&&) noexcept = default;

  // The key index 0 to 24: the library's key number, anything above 24 taken as 24.
  std::uint32_t key_of_audio(const AudioData& audio);

 private:
  ffi::KeyFinderWrapper& wrapper();

  std::unique_ptr<ffi::KeyFinderWrapper> inner_;
};

}  // namespace libkeyfinder_sys
