/*
 * Implements the two owning handles. Each constructor and operation runs its shim call inside
 * detail::guarded, so library exceptions leave as Failure, and an empty handle, as left after a
 * move, throws Failure before any shim call. extend hands the append sequence to detail::append
 * through FfiShim, a set of static forwards to ffi.
 */
#include "keyfinder_binding/libkeyfinder_sys.hpp"

namespace libkeyfinder_sys {

namespace {

// The ffi functions that the append sequence calls.
struct FfiShim {
  static std::uint32_t get_sample_count(const ffi::AudioDataWrapper& audio) {
    return ffi::get_sample_count(audio);
  }
  static void add_to_sample_count(ffi::AudioDataWrapper& audio, std::uint32_t count) {
    ffi::add_to_sample_count(audio, count);
  }
  static void reset_iterators(ffi::AudioDataWrapper& audio) { ffi::reset_iterators(audio); }
  static void advance_write_iterator(ffi::AudioDataWrapper& audio, std::uint32_t by) {
    ffi::advance_write_iterator(audio, by);
  }
  static void set_sample_at_write_iterator(ffi::AudioDataWrapper& audio, float sample) {
    ffi::set_sample_at_write_iterator(audio, sample);
  }
};

[[noreturn]] void empty_handle() {
  throw Failure("key-detection binding: empty handle");
}

}  // namespace

// A shim failure during construction leaves as Failure, and no handle is built.
AudioData::AudioData() : inner_(detail::guarded([] { return ffi::new_audiodata(); })) {}

ffi::AudioDataWrapper& AudioData::wrapper() {
  // A moved-from handle holds a null inner_, so this check stops any use of it.
  if (!inner_) empty_handle();
  return *inner_;
}

const ffi::AudioDataWrapper& AudioData::wrapper() const {
  if (!inner_) empty_handle();
  return *inner_;
}

void AudioData::set_frame_rate(std::uint32_t frame_rate) {
  auto& audio = wrapper();
  detail::guarded([&] { ffi::set_frame_rate(audio, frame_rate); });
}

void AudioData::set_channels(std::uint32_t channels) {
  auto& audio = wrapper();
  detail::guarded([&] { ffi::set_channels(audio, channels); });
}

std::uint32_t AudioData::sample_count() const {
  const auto& audio = wrapper();
  return detail::guarded([&] { return ffi::get_sample_count(audio); });
}

void AudioData::extend(std::span<const float> samples) {
  auto& audio = wrapper();
  // One guard around the whole sequence: whichever call throws, the append stops there.
  detail::guarded([&] { detail::append<FfiShim>(audio, samples); });
}

KeyFinder::KeyFinder() : inner_(detail::guarded([] { return ffi::new_keyfinder(); })) {}

ffi::KeyFinderWrapper& KeyFinder::wrapper() {
  if (!inner_) empty_handle();
  return *inner_;
}

std::uint32_t KeyFinder::key_of_audio(const AudioData& audio) {
  auto& key_finder = wrapper();
  // Friend access; both handles are checked before the library runs.
  const auto& data = audio.wrapper();
  const std::uint32_t key = detail::guarded([&] { return ffi::key_of_audio(key_finder, data); });
  // Key numbers above 24 come back as 24; for example, 30 gives 24.
  return detail::key_index(key);
}

}  // namespace libkeyfinder_sys
