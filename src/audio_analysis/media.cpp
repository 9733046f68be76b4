// The media layer over FFmpeg (libavformat, libavcodec): a read-only file behind a custom
// 64 KiB byte stream, probing by content, the supported demuxers and codecs, one decoded
// buffer per packet, and the coarse seek with pre-roll.

#include "audio_analysis/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <string_view>
#include <system_error>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace audio_analysis::media {

std::string MediaError::text() const {
  switch (kind) {
    case ErrorKind::io:
      return detail;
    case ErrorKind::malformed_stream:
      return "malformed stream: " + detail;
    case ErrorKind::seek:
      return "seek error: " + detail;
    case ErrorKind::unsupported_feature:
      return "unsupported feature: " + detail;
    case ErrorKind::limit:
      return "limit reached: " + detail;
    case ErrorKind::reset_required:
      return "decoder needs to be reset";
  }
  return detail;
}

MediaError io_error(int os_errno) {
  return MediaError{ErrorKind::io, std::generic_category().message(os_errno) + " (os error " +
                                       std::to_string(os_errno) + ")"};
}

MediaError end_of_stream() {
  return MediaError{ErrorKind::io, "end of stream"};
}

Time time_of_timestamp(TimeBase base, std::uint64_t timestamp) {
  // ts × n ÷ d split as (q·d + r) × n ÷ d = q·n + r·n ÷ d; r·n < 2^64 since both are 32-bit.
  const std::uint64_t n = base.numer;
  const std::uint64_t d = base.denom == 0 ? 1 : base.denom;
  const std::uint64_t q = timestamp / d;
  const std::uint64_t rn = (timestamp % d) * n;
  Time t;
  t.seconds = q * n + rn / d;
  t.frac = static_cast<double>(rn % d) / static_cast<double>(d);
  return t;
}

namespace {

constexpr int kStreamBufferSize = 64 * 1024;
constexpr unsigned kProbeWindow = 1 << 20;  // FFmpeg's default largest probe size

const MediaError kNoFormatReader{ErrorKind::unsupported_feature,
                                 "core (probe): no suitable format reader found"};
const MediaError kUnsupportedCodec{ErrorKind::unsupported_feature,
                                   "core (codec):unsupported codec"};

constexpr std::array<std::string_view, 9> kDemuxers = {
    "aac", "caf", "flac", "mov,mp4,m4a,3gp,3g2,mj2", "mp3", "aiff", "wav", "ogg", "matroska,webm"};

constexpr std::array<AVCodecID, 30> kCodecs = {
    AV_CODEC_ID_AAC,          AV_CODEC_ID_ADPCM_MS,  AV_CODEC_ID_ADPCM_IMA_WAV,
    AV_CODEC_ID_ADPCM_IMA_QT, AV_CODEC_ID_ALAC,      AV_CODEC_ID_FLAC,
    AV_CODEC_ID_MP1,          AV_CODEC_ID_MP2,       AV_CODEC_ID_MP3,
    AV_CODEC_ID_VORBIS,       AV_CODEC_ID_PCM_S8,    AV_CODEC_ID_PCM_S16LE,
    AV_CODEC_ID_PCM_S16BE,    AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE,
    AV_CODEC_ID_PCM_S32LE,    AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_U8,
    AV_CODEC_ID_PCM_U16LE,    AV_CODEC_ID_PCM_U16BE, AV_CODEC_ID_PCM_U24LE,
    AV_CODEC_ID_PCM_U24BE,    AV_CODEC_ID_PCM_U32LE, AV_CODEC_ID_PCM_U32BE,
    AV_CODEC_ID_PCM_F32LE,    AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F64LE,
    AV_CODEC_ID_PCM_F64BE,    AV_CODEC_ID_PCM_ALAW,  AV_CODEC_ID_PCM_MULAW};

// Packets the decoder must have seen before the target packet to decode it as a full decode
// does (measured against full decodes). PCM, ADPCM, FLAC and ALAC frames stand alone. AAC and
// Vorbis overlap one frame with the next; the MPEG layer I/II decoder needs two. An MP3 frame takes
// part of its data from the bit reservoir in earlier frames (up to 511 bytes back, 255 for
// MPEG-2/2.5): one packet more than the reservoir can span at the stream's bit rate, and at least
// two.
int preroll_packets(const AVCodecParameters* par) {
  switch (par->codec_id) {
    case AV_CODEC_ID_MP3: {
      const bool lsf = par->frame_size == 576;
      const std::int64_t reservoir = lsf ? 255 : 511;
      const int channels = par->ch_layout.nb_channels;
      const std::int64_t side_info =
          4 + (lsf ? (channels == 1 ? 9 : 17) : (channels == 1 ? 17 : 32));
      if (par->bit_rate <= 0 || par->bit_rate > 10'000'000 || par->sample_rate <= 0 ||
          par->frame_size <= 0) {
        return 4;
      }
      const std::int64_t frame_bytes = par->bit_rate * par->frame_size / 8 / par->sample_rate;
      const std::int64_t data_bytes = std::max<std::int64_t>(frame_bytes - side_info, 32);
      const std::int64_t spanned = (reservoir + data_bytes - 1) / data_bytes;
      return static_cast<int>(std::clamp<std::int64_t>(1 + spanned, 2, 8));
    }
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
      return 2;
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_VORBIS:
      return 1;
    default:
      return 0;
  }
}

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// The file under the byte stream. FFmpeg passes the codes of the read and seek callbacks on
// among its own, and a reader may return any number as an error (FFmpeg's AIFF reader returns
// the frame count of its COMM chunk when that is above 2^31 - 1, so FF FF FF FE arrives as
// AVERROR(ENOENT)): only the failure noted here tells a failed system call from the rest.
struct FileStream {
  int fd = -1;
  int failed_errno = 0;  // errno of the last read, seek or stat of the file that failed
};

// Where a code comes from: opening (probe, header, stream info), packet reads, decoder
// creation, decoding, seeking.
enum class Stage { open, read, codec, decode, seek };

// FFmpeg error codes to the six kinds. An operating-system text only where a system call on
// the file failed with that code.
MediaError from_av(int err, Stage stage, const FileStream* file = nullptr) {
  if (stage == Stage::seek) return MediaError{ErrorKind::seek, av_text(err)};
  if (file && file->failed_errno != 0 && err == AVERROR(file->failed_errno)) {
    return io_error(file->failed_errno);
  }
  if (err == AVERROR(ENOMEM)) return MediaError{ErrorKind::limit, av_text(err)};
  if (stage == Stage::decode) {
    // Everything else a decoder reports concerns the packet's data (corrupt ALAC frames come
    // as AVERROR_PATCHWELCOME): the packet is malformed.
    if (err == AVERROR_INPUT_CHANGED) return MediaError{ErrorKind::reset_required, {}};
    return MediaError{ErrorKind::malformed_stream, av_text(err)};
  }
  if (err == AVERROR_EOF) return end_of_stream();
  // The CAF reader ends its packet table with AVERROR(EIO), no system call having failed: for
  // a packet read that is the end of the stream.
  if (stage == Stage::read && err == AVERROR(EIO)) return end_of_stream();
  if (err == AVERROR_PATCHWELCOME || err == AVERROR(ENOSYS) || err == AVERROR_DECODER_NOT_FOUND ||
      err == AVERROR_DEMUXER_NOT_FOUND || err == AVERROR_STREAM_NOT_FOUND) {
    return MediaError{ErrorKind::unsupported_feature, av_text(err)};
  }
  // Anything else concerns the data of a file that opened.
  return MediaError{ErrorKind::malformed_stream, av_text(err)};
}

// Length of an ID3v2 tag at the start of the file (header, body and footer), or 0.
unsigned id3v2_length(int fd) {
  unsigned char h[10];
  if (::pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return 0;
  if (std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF) return 0;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
  const unsigned body = (h[6] << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
  return 10 + body + ((h[5] & 0x10) ? 10 : 0);
}

int failed(FileStream& file) {
  file.failed_errno = errno;
  return AVERROR(errno);
}

// A read that would wait (a procfs file with nothing to read yet) fails with EAGAIN, since
// the file stays in non-blocking mode.
int read_file(void* opaque, std::uint8_t* buf, int size) {
  auto& file = *static_cast<FileStream*>(opaque);
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return failed(file);
  }
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
  auto& file = *static_cast<FileStream*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return failed(file);
    return st.st_size;
  }
  const off_t at = ::lseek(file.fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? failed(file) : at;
}

// Copies one decoded frame out, appended to out as interleaved floats with full scale ±1.0.
void append_interleaved(const AVFrame* frame, int channels, std::vector<float>& out) {
  const std::size_t n = static_cast<std::size_t>(frame->nb_samples);
  const std::size_t c = static_cast<std::size_t>(channels);
  const std::size_t base = out.size();
  out.resize(base + n * c);
  float* dst = out.data() + base;
  const auto fmt = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  auto copy = [&](auto tag, auto to_float) {
    using T = decltype(tag);
    if (planar) {
      for (std::size_t ch = 0; ch < c; ++ch) {
        const T* src = reinterpret_cast<const T*>(frame->extended_data[ch]);
        for (std::size_t i = 0; i < n; ++i) dst[i * c + ch] = to_float(src[i]);
      }
    } else {
      const T* src = reinterpret_cast<const T*>(frame->data[0]);
      for (std::size_t i = 0; i < n * c; ++i) dst[i] = to_float(src[i]);
    }
  };
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      copy(std::uint8_t{},
           [](std::uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; });
      break;
    case AV_SAMPLE_FMT_S16:
      copy(std::int16_t{}, [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
      break;
    case AV_SAMPLE_FMT_S32:
      copy(std::int32_t{}, [](std::int32_t x) { return static_cast<float>(x) / 2147483648.0f; });
      break;
    case AV_SAMPLE_FMT_S64:
      copy(std::int64_t{},
           [](std::int64_t x) { return static_cast<float>(static_cast<double>(x) / 0x1p63); });
      break;
    case AV_SAMPLE_FMT_FLT:
      copy(float{}, [](float x) { return x; });
      break;
    case AV_SAMPLE_FMT_DBL:
      copy(double{}, [](double x) { return static_cast<float>(x); });
      break;
    default:
      std::fill(dst, dst + n * c, 0.0f);
      break;
  }
}

class FfmpegPacket : public Packet {
 public:
  FfmpegPacket(AVPacket* p, std::optional<std::int64_t> start)
      : Packet(static_cast<std::uint32_t>(p->stream_index), start), pkt(p) {}
  ~FfmpegPacket() override { av_packet_free(&pkt); }
  FfmpegPacket(const FfmpegPacket&) = delete;
  FfmpegPacket& operator=(const FfmpegPacket&) = delete;
  AVPacket* pkt;
};

// A decoder context for the stream's codec parameters, opened with the layer's settings.
int open_codec(const AVCodec* codec, const AVStream* st, AVCodecContext** out) {
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return AVERROR(ENOMEM);
  int err = avcodec_parameters_to_context(ctx, st->codecpar);
  if (err >= 0) {
    ctx->pkt_timebase = st->time_base;
    // One thread: frame threading would hold frames back across packets.
    ctx->thread_count = 1;
    // Gapless trimming off: encoder delay and padding are decoded like any other frames.
    ctx->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    err = avcodec_open2(ctx, codec, nullptr);
  }
  if (err < 0) {
    avcodec_free_context(&ctx);
    return err;
  }
  *out = ctx;
  return 0;
}

class FfmpegDecoder : public Decoder {
 public:
  FfmpegDecoder(const AVCodec* codec, const AVStream* st, AVCodecContext* ctx, AVFrame* frame)
      : codec_(codec), stream_(st), ctx_(ctx), frame_(frame) {}
  ~FfmpegDecoder() override {
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  FfmpegDecoder(const FfmpegDecoder&) = delete;
  FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

  std::optional<MediaError> decode(const Packet& packet, DecodedBuffer& out) override {
    out.samples.clear();
    out.frames = 0;
    // A packet that yields no frame (Vorbis's first) still has the stream's channel set.
    out.channels = static_cast<std::uint32_t>(std::max(ctx_->ch_layout.nb_channels, 1));
    int err = avcodec_send_packet(ctx_, static_cast<const FfmpegPacket&>(packet).pkt);
    if (err < 0) return from_av(err, Stage::decode);
    bool first = true;
    // One packet may come out as several frames (WAV ADPCM blocks): they form one buffer.
    while ((err = avcodec_receive_frame(ctx_, frame_)) >= 0) {
      const int channels = frame_->ch_layout.nb_channels;
      if (first) out.channels = static_cast<std::uint32_t>(channels);
      first = false;
      if (channels == static_cast<int>(out.channels) && channels > 0) {
        append_interleaved(frame_, channels, out.samples);
        out.frames += static_cast<std::size_t>(frame_->nb_samples);
      }
      av_frame_unref(frame_);
    }
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF) return from_av(err, Stage::decode);
    return std::nullopt;
  }

  // Feeds a packet and discards what it gives: pre-roll after a jump.
  void decode_silently(AVPacket* pkt) {
    if (avcodec_send_packet(ctx_, pkt) < 0) return;
    while (avcodec_receive_frame(ctx_, frame_) >= 0) av_frame_unref(frame_);
  }

  void reset() { avcodec_flush_buffers(ctx_); }

  // The state of a new decoder, for decoding from the track's first packet on. A flush gives
  // it, except for AAC: a flushed AAC decoder keeps state of the frames it decoded (the last
  // window shape, the noise generator), which shapes the next ones, so it is opened anew (about
  // as costly as decoding four packets; opening the others anew, Vorbis above all, costs more
  // and changes nothing). Should no new decoder be had, the old one is flushed.
  void restart() {
    AVCodecContext* fresh = nullptr;
    if (codec_->id != AV_CODEC_ID_AAC || open_codec(codec_, stream_, &fresh) < 0) return reset();
    avcodec_free_context(&ctx_);
    ctx_ = fresh;
  }

 private:
  const AVCodec* codec_;
  const AVStream* stream_;
  AVCodecContext* ctx_;
  AVFrame* frame_;
};

class FfmpegReader : public Reader {
 public:
  explicit FfmpegReader(int fd) { file_.fd = fd; }
  ~FfmpegReader() override {
    for (auto& p : pending_) av_packet_free(&p.pkt);
    forget_recent();
    avformat_close_input(&ctx_);
    if (pb_) {
      av_freep(&pb_->buffer);  // FFmpeg may have replaced the buffer it was given
      avio_context_free(&pb_);
    }
    ::close(file_.fd);
  }
  FfmpegReader(const FfmpegReader&) = delete;
  FfmpegReader& operator=(const FfmpegReader&) = delete;

  std::optional<MediaError> open() {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kStreamBufferSize));
    if (!buffer) return from_av(AVERROR(ENOMEM), Stage::open);
    pb_ = avio_alloc_context(buffer, kStreamBufferSize, 0, &file_, read_file, nullptr, seek_file);
    if (!pb_) {
      av_free(buffer);
      return from_av(AVERROR(ENOMEM), Stage::open);
    }

    // A tag longer than the probe window would hide the data behind it: probe after the tag.
    const unsigned tag = id3v2_length(file_.fd);
    const AVInputFormat* format = nullptr;
    int err =
        av_probe_input_buffer2(pb_, &format, nullptr, nullptr, tag, tag ? tag + kProbeWindow : 0);
    if (err == AVERROR_INVALIDDATA) return kNoFormatReader;
    if (err < 0) return from_av(err, Stage::open, &file_);
    if (std::find(kDemuxers.begin(), kDemuxers.end(), std::string_view(format->name)) ==
        kDemuxers.end()) {
      return kNoFormatReader;
    }
    demuxer_ = format->name;

    ctx_ = avformat_alloc_context();
    if (!ctx_) return from_av(AVERROR(ENOMEM), Stage::open);
    ctx_->pb = pb_;
    ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    // MP4 timestamps from the media timeline, so that the first decoded frame is frame 0.
    av_dict_set(&options, "ignore_editlist", "1", 0);
    err = avformat_open_input(&ctx_, nullptr, format, &options);
    av_dict_free(&options);
    if (err < 0) return from_av(err, Stage::open, &file_);  // ctx_ is freed and null
    err = avformat_find_stream_info(ctx_, nullptr);
    if (err < 0) return from_av(err, Stage::open, &file_);
    return std::nullopt;
  }

  std::optional<Track> default_track() override {
    for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
      const AVStream* st = ctx_->streams[i];
      if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
      Track track;
      track.id = i;
      const int sr = st->codecpar->sample_rate;
      if (sr > 0) {
        track.sample_rate = static_cast<std::uint32_t>(sr);
        track.time_base = TimeBase{1, static_cast<std::uint32_t>(sr)};
        track.frame_count = frame_count(st, sr);
      } else if (st->time_base.num > 0 && st->time_base.den > 0) {
        track.time_base = TimeBase{static_cast<std::uint32_t>(st->time_base.num),
                                   static_cast<std::uint32_t>(st->time_base.den)};
      }
      return track;
    }
    return std::nullopt;
  }

  MediaResult<std::unique_ptr<Decoder>> make_decoder(const Track& track) override {
    const AVStream* st = ctx_->streams[track.id];
    const AVCodecID id = st->codecpar->codec_id;
    if (std::find(kCodecs.begin(), kCodecs.end(), id) == kCodecs.end()) {
      return marvoquelin::Err{kUnsupportedCodec};
    }
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return marvoquelin::Err{kUnsupportedCodec};
    AVCodecContext* ctx = nullptr;
    const int err = open_codec(codec, st, &ctx);
    if (err < 0) return marvoquelin::Err{from_av(err, Stage::codec)};
    AVFrame* frame = av_frame_alloc();
    auto decoder = std::make_unique<FfmpegDecoder>(codec, st, ctx, frame);
    if (!frame) return marvoquelin::Err{from_av(AVERROR(ENOMEM), Stage::codec)};
    preroll_ = preroll_packets(st->codecpar);
    frame_size_ = st->codecpar->frame_size;
    track_ = track.id;
    return std::unique_ptr<Decoder>(std::move(decoder));
  }

  MediaResult<PacketPtr> next_packet() override {
    AVPacket* pkt = nullptr;
    const int err = read_raw(&pkt);
    if (err < 0) return marvoquelin::Err{from_av(err, Stage::read, &file_)};
    note_delivered(pkt);
    return PacketPtr(std::make_unique<FfmpegPacket>(pkt, start_on_track_base(pkt)));
  }

  std::optional<MediaError> seek(const Time& time, std::uint32_t track_id,
                                 Decoder& decoder) override;

 private:
  struct Pending {
    AVPacket* pkt = nullptr;  // or, when null, a read failure
    int err = 0;
  };

  std::optional<std::uint64_t> frame_count(const AVStream* st, int sr) const;

  // The next packet: one held back by the last seek, else the demuxer's next.
  int read_raw(AVPacket** out) {
    if (!pending_.empty()) {
      Pending p = pending_.front();
      pending_.pop_front();
      *out = p.pkt;
      return p.pkt ? 0 : p.err;
    }
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return AVERROR(ENOMEM);
    const int err = av_read_frame(ctx_, pkt);
    if (err < 0) {
      av_packet_free(&pkt);
      return err;
    }
    *out = pkt;
    return 0;
  }

  // Start and end of a packet of the seek track in its units (frames when the sample rate is
  // known, else the stream's own time base).
  std::int64_t to_units(std::int64_t ts) const {
    const AVStream* st = ctx_->streams[track_];
    const int sr = st->codecpar->sample_rate;
    return sr > 0 ? av_rescale_q(ts, st->time_base, AVRational{1, sr}) : ts;
  }
  std::optional<std::int64_t> packet_start(const AVPacket* pkt) const {
    const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts != AV_NOPTS_VALUE) return to_units(ts);
    return std::nullopt;
  }
  std::optional<std::int64_t> packet_end(const AVPacket* pkt, std::int64_t start) const {
    if (pkt->duration <= 0) return std::nullopt;
    const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    std::int64_t end = 0;
    if (ts == AV_NOPTS_VALUE || __builtin_add_overflow(ts, pkt->duration, &end)) {
      return std::nullopt;
    }
    return std::max(start, to_units(end));
  }

  // A packet's start on the time base its track presents (1/sample rate when known).
  std::optional<std::int64_t> start_on_track_base(const AVPacket* pkt) const {
    const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts == AV_NOPTS_VALUE) return std::nullopt;
    const AVStream* st = ctx_->streams[pkt->stream_index];
    const int sr = st->codecpar->sample_rate;
    return sr > 0 ? av_rescale_q(ts, st->time_base, AVRational{1, sr}) : ts;
  }

  void note_delivered(const AVPacket* pkt) {
    if (pkt->stream_index != static_cast<int>(track_)) return;
    position_.reset();
    if (auto start = packet_start(pkt)) {
      position_ = packet_end(pkt, *start).value_or(*start < INT64_MAX ? *start + 1 : *start);
    }
    remember(av_packet_clone(pkt));
  }

  // Keeps a packet of the track in the copies of the last ones handed out in a row.
  void remember(AVPacket* pkt) {
    if (!pkt) return;
    recent_.push_back(pkt);
    if (recent_.size() > static_cast<std::size_t>(preroll_) + 2) {
      av_packet_free(&recent_.front());
      recent_.pop_front();
      recent_from_start_ = false;
    }
  }
  void forget_recent() {
    for (AVPacket*& p : recent_) av_packet_free(&p);
    recent_.clear();
    recent_from_start_ = false;
  }

  bool replay(std::int64_t target, FfmpegDecoder& decoder);
  bool skip_to(std::int64_t target, FfmpegDecoder& decoder, bool after_reset);

  FileStream file_;
  AVIOContext* pb_ = nullptr;
  AVFormatContext* ctx_ = nullptr;
  std::string demuxer_;
  int preroll_ = 0;
  int frame_size_ = 0;
  std::uint32_t track_ = 0;
  // End of the last packet of track_ handed out; before any, the start of the stream.
  std::optional<std::int64_t> position_ = 0;
  std::deque<Pending> pending_;
  // Copies of the last few packets of track_ handed out in a row, oldest first, and whether
  // the oldest is the track's first packet.
  std::deque<AVPacket*> recent_;
  bool recent_from_start_ = true;
};

std::optional<std::uint64_t> FfmpegReader::frame_count(const AVStream* st, int sr) const {
  // A duration estimated from the bit rate (MPEG audio without a Xing/Info/VBRI header, ADTS)
  // is no frame count. Matroska gives only the container's duration.
  if (ctx_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
  std::int64_t count = 0;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    count = av_rescale_q_rnd(st->duration, st->time_base, AVRational{1, sr},
                             static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  } else if (ctx_->duration != AV_NOPTS_VALUE && ctx_->duration > 0) {
    count = av_rescale(ctx_->duration, sr, AV_TIME_BASE);
  }
  if (count <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(count);
}

// How far ahead of the reader a target may lie to be reached by demuxing rather than seeking
// (measured on 5- and 60-minute files): a second in general; FLAC and Ogg seeks search the
// file and cost more than demuxing several seconds.
std::int64_t forward_window(std::string_view demuxer, int sr) {
  const std::int64_t rate = sr > 0 ? sr : 1;
  if (demuxer == "flac" || demuxer == "ogg") return 10 * rate;
  return rate;
}

std::optional<MediaError> FfmpegReader::seek(const Time& time, std::uint32_t track_id,
                                             Decoder& decoder_base) {
  auto& decoder = static_cast<FfmpegDecoder&>(decoder_base);
  if (track_id >= ctx_->nb_streams) {
    return MediaError{ErrorKind::seek, "no track " + std::to_string(track_id)};
  }
  if (track_id != track_) {
    position_.reset();
    forget_recent();
  }
  track_ = track_id;
  const AVStream* st = ctx_->streams[track_id];
  const int sr = st->codecpar->sample_rate;
  // The target in frames (or in the stream's base when the rate is unknown).
  const double per_second =
      sr > 0 ? sr : static_cast<double>(st->time_base.den) / st->time_base.num;
  // Times beyond any real stream are held where the arithmetic cannot overflow.
  const auto limit = static_cast<std::uint64_t>(0x1p61 / std::max(per_second, 1.0));
  const auto whole = static_cast<std::int64_t>(std::min<std::uint64_t>(time.seconds, limit));
  const std::int64_t target =
      (sr > 0 ? whole * sr : av_rescale(whole, st->time_base.den, st->time_base.num)) +
      std::llround(time.frac * per_second);

  if (replay(target, decoder)) return std::nullopt;
  if (position_ && target >= *position_ && *position_ >= target - forward_window(demuxer_, sr) &&
      skip_to(target, decoder, false)) {
    return std::nullopt;
  }

  // Land early enough for the pre-roll packets (one packet more, for containers whose
  // timestamps are coarser than a frame), then demux forward to the target.
  const std::int64_t packet_frames = frame_size_ > 0 ? frame_size_ : 4096;
  const std::int64_t early = preroll_ > 0 ? (preroll_ + 1) * packet_frames : 0;
  const std::int64_t aim = std::max<std::int64_t>(0, target - early);
  const std::int64_t ts = sr > 0 ? av_rescale_q(aim, AVRational{1, sr}, st->time_base) : aim;
  for (auto& p : pending_) av_packet_free(&p.pkt);
  pending_.clear();
  position_.reset();
  forget_recent();
  // Matroska seeks otherwise land on the cluster start, seconds before the target.
  const int flags = AVSEEK_FLAG_BACKWARD | (demuxer_ == "matroska,webm" ? AVSEEK_FLAG_ANY : 0);
  const int err = av_seek_frame(ctx_, static_cast<int>(track_id), ts, flags);
  if (err < 0) return from_av(err, Stage::seek);
  // Landing at the start, the decoder is fed from the track's first packet on.
  if (aim == 0) {
    decoder.restart();
  } else {
    decoder.reset();
  }
  skip_to(target, decoder, true);
  return std::nullopt;
}

// Demuxes forward to the packet of the track that holds the target, and holds it back for the
// next read. The last few packets before it are fed silently to the decoder: after a reset, or
// when packets were skipped, so that the target packet decodes as in a full decode.
// Without a reset (moving forward from where the reader stands), a first packet that already
// starts past the target, or the end of the stream, means that the target lay in a packet
// handed out before: nothing is consumed and the call answers false, so the caller seeks.
bool FfmpegReader::skip_to(std::int64_t target, FfmpegDecoder& decoder, bool after_reset) {
  const std::size_t keep = static_cast<std::size_t>(preroll_);
  std::deque<AVPacket*> before;   // up to `keep` packets before the candidate
  bool dropped = false;           // a packet of the track went by undecoded
  AVPacket* candidate = nullptr;  // the last packet so far that starts at or before the target
  std::optional<Pending> after;   // what comes after the landing packet
  AVPacket* landing = nullptr;
  std::optional<std::int64_t> last_end;

  for (;;) {
    AVPacket* pkt = nullptr;
    const int err = read_raw(&pkt);
    if (err < 0) {
      if (!candidate && !after_reset) {
        pending_.push_front(Pending{nullptr, err});
        return false;
      }
      // The stream ends (or fails) before the target: land on the last packet seen.
      landing = candidate;
      candidate = nullptr;
      after = Pending{nullptr, err};
      break;
    }
    if (pkt->stream_index != static_cast<int>(track_)) {
      av_packet_free(&pkt);
      continue;
    }
    std::optional<std::int64_t> start = packet_start(pkt);
    if (!start) start = last_end;
    if (!start || *start > target) {
      // Unknown position, or past the target: the candidate (if any) holds the target.
      if (candidate) {
        landing = candidate;
        candidate = nullptr;
        after = Pending{pkt, 0};
      } else if (!after_reset && start) {
        pending_.push_front(Pending{pkt, 0});
        return false;
      } else {
        landing = pkt;
      }
      break;
    }
    last_end = packet_end(pkt, *start);
    if (candidate) {
      before.push_back(candidate);
      if (before.size() > keep) {
        av_packet_free(&before.front());
        before.pop_front();
        dropped = true;
      }
    }
    candidate = pkt;
    if (last_end && *last_end > target) {
      landing = candidate;
      candidate = nullptr;
      break;
    }
  }

  // Pre-roll. Moving forward past at most `keep` packets keeps the decoder's state continuous.
  if (keep > 0 && (after_reset || dropped || !before.empty())) {
    if (dropped && !after_reset) decoder.reset();
    for (AVPacket* p : before) decoder.decode_silently(p);
  }
  // The packets before the landing one join the recent copies when they follow on from them.
  if (after_reset || dropped) forget_recent();
  for (AVPacket* p : before) remember(p);

  if (after) pending_.push_front(*after);
  if (landing) pending_.push_front(Pending{landing, 0});
  return true;
}

// A target behind the reader that lies in one of the packets just handed out: those packets
// are handed out again, after a reset and the pre-roll from the copies before them (or from
// nothing, at the start of the track). This serves bins closer together than a packet without
// a real seek, and stays exact where FFmpeg's own seek cannot (a one-packet FLAC stream, the
// packet labels of Ogg after a seek).
bool FfmpegReader::replay(std::int64_t target, FfmpegDecoder& decoder) {
  if (recent_.empty() || !position_ || target >= *position_) return false;
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < recent_.size(); ++i) {
    const std::optional<std::int64_t> start = packet_start(recent_[i]);
    if (!start) return false;
    if (*start <= target) at = i;
  }
  if (!at) {
    if (!recent_from_start_) return false;
    at = 0;
  }
  const std::size_t keep = static_cast<std::size_t>(preroll_);
  if (*at < keep && !recent_from_start_) return false;
  if (keep > 0) {
    const std::size_t from = *at >= keep ? *at - keep : 0;
    // From the first copy on, when it is the track's first packet.
    if (from == 0 && recent_from_start_) {
      decoder.restart();
    } else {
      decoder.reset();
    }
    for (std::size_t i = from; i < *at; ++i) decoder.decode_silently(recent_[i]);
  }
  for (std::size_t i = recent_.size(); i-- > *at;) pending_.push_front(Pending{recent_[i], 0});
  recent_.erase(recent_.begin() + static_cast<std::ptrdiff_t>(*at), recent_.end());
  position_ = packet_start(pending_.front().pkt);
  return true;
}

// Opens a regular file for reading. Neither the open nor any read blocks: a FIFO without a
// writer (or a device) would otherwise hold the calling thread for good, and so would a
// regular file of procfs or tracefs with nothing to read (/proc/kmsg), whose reads fail with
// EAGAIN instead; on other regular files the non-blocking mode changes nothing. Anything but
// a regular file is refused, a directory with EISDIR and the rest (FIFO, device) with ENOTSUP;
// a socket is refused by the open itself (ENXIO).
MediaResult<int> open_regular_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return marvoquelin::Err{io_error(errno)};
  auto refuse = [fd](int error_number) {
    ::close(fd);
    return marvoquelin::Err{io_error(error_number)};
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return refuse(errno);
  if (S_ISDIR(st.st_mode)) return refuse(EISDIR);
  if (!S_ISREG(st.st_mode)) return refuse(ENOTSUP);
  return fd;
}

class FfmpegBackend : public Backend {
 public:
  FfmpegBackend() { av_log_set_level(AV_LOG_QUIET); }
  MediaResult<std::unique_ptr<Reader>> open(const std::string& path) override {
    // The system takes a path up to its first NUL: such a path would name another file.
    if (path.find('\0') != std::string::npos) return marvoquelin::Err{io_error(EINVAL)};
    auto fd = open_regular_file(path);
    if (!fd) return marvoquelin::Err{std::move(fd).error()};
    auto reader = std::make_unique<FfmpegReader>(fd.value());
    if (auto failure = reader->open()) return marvoquelin::Err{*failure};
    return std::unique_ptr<Reader>(std::move(reader));
  }
};

}  // namespace

Backend& ffmpeg_backend() {
  static FfmpegBackend backend;
  return backend;
}

}  // namespace audio_analysis::media
