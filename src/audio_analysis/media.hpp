#pragma once

// The media layer: the container and codec operations that the engine needs, behind a small
// interface. The real backend is FFmpeg (media.cpp); tests put a scripted fake behind the same
// interface to reach failures that FFmpeg never produces.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace audio_analysis::media {

// The six kinds of failure of the layer.
enum class ErrorKind { io, malformed_stream, seek, unsupported_feature, limit, reset_required };

struct MediaError {
  ErrorKind kind = ErrorKind::io;
  // For io: the whole text (an OS error's description and " (os error N)", or "end of stream").
  // For reset_required: unused. Otherwise the detail after the kind's prefix.
  std::string detail;

  // The readable text: "malformed stream: " + detail, "decoder needs to be reset", ...
  std::string text() const;
};

template <class T>
using MediaResult = marvoquelin::Result<T, MediaError>;

MediaError io_error(int os_errno);  // "<strerror> (os error N)"
MediaError end_of_stream();         // io kind, "end of stream"

struct TimeBase {
  std::uint32_t numer = 0;
  std::uint32_t denom = 0;
};

// A time in seconds: whole seconds and a fraction in [0, 1).
struct Time {
  std::uint64_t seconds = 0;
  double frac = 0.0;
};

// timestamp × numer ÷ denom seconds, exact in the whole seconds.
Time time_of_timestamp(TimeBase base, std::uint64_t timestamp);

// The fields of the default track. The codec parameters stay inside the reader; decoder
// creation takes them from there unchanged.
struct Track {
  std::uint32_t id = 0;
  std::optional<std::uint32_t> sample_rate;
  std::optional<TimeBase> time_base;  // 1/sample rate whenever the sample rate is known
  std::optional<std::uint64_t> frame_count;
};

// One unit of compressed data, tagged with its track. Each backend subclasses it.
class Packet {
 public:
  virtual ~Packet() = default;
  std::uint32_t track_id() const { return track_id_; }
  // The packet's first frame on the track's time base, when the container tells it.
  std::optional<std::int64_t> start() const { return start_; }

 protected:
  explicit Packet(std::uint32_t track_id, std::optional<std::int64_t> start = std::nullopt)
      : track_id_(track_id), start_(start) {}

 private:
  std::uint32_t track_id_;
  std::optional<std::int64_t> start_;
};
using PacketPtr = std::unique_ptr<Packet>;

// The audio of one packet, copied out as interleaved 32-bit floats (full scale ±1.0):
// samples holds frames × channels values, frame after frame in the buffer's channel order.
struct DecodedBuffer {
  std::uint32_t channels = 0;
  std::size_t frames = 0;
  std::vector<float> samples;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes one packet into one decoded buffer (out is overwritten; its storage is reused).
  // Returns the failure, or nothing on success. The decoder keeps its state between packets.
  virtual std::optional<MediaError> decode(const Packet& packet, DecodedBuffer& out) = 0;
};

// An open container reader over its own byte stream (and file).
class Reader {
 public:
  virtual ~Reader() = default;

  // The first listed track that is not an attached picture, or none.
  virtual std::optional<Track> default_track() = 0;

  // A decoder for the track's codec parameters; codecs outside the supported list fail with
  // "unsupported feature: core (codec):unsupported codec".
  virtual MediaResult<std::unique_ptr<Decoder>> make_decoder(const Track& track) = 0;

  // The next packet of any track. The end of the stream is an io error.
  virtual MediaResult<PacketPtr> next_packet() = 0;

  // Coarse seek to a time on a track. The reader lands near the time; packets ending before
  // it are skipped by demuxing, and the few packets before the target that the codec needs to
  // decode it correctly are fed silently to the decoder after a reset, so the next packet read
  // holds the target and decodes correctly. Returns the failure, or nothing on success; after
  // a failure reading goes on from wherever the reader stands.
  virtual std::optional<MediaError> seek(const Time& time, std::uint32_t track_id,
                                         Decoder& decoder) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Opens the file read-only, wraps it in a byte stream with a 64 KiB buffer and probes it by
  // content alone. Unrecognised data fails with
  // "unsupported feature: core (probe): no suitable format reader found". A path holding a NUL
  // and anything but a regular file are refused as io errors before any read, without blocking;
  // a read of the file that would wait fails at once with EAGAIN. An io error with an operating-
  // system text comes only from a system call on the file that failed.
  virtual MediaResult<std::unique_ptr<Reader>> open(const std::string& path) = 0;
};

// The process-wide FFmpeg backend.
Backend& ffmpeg_backend();

}  // namespace audio_analysis::media
