// Writes the engine's test files that ffmpeg cannot make, and exact-valued WAV sources:
//   engine_fixture_gen basic DIR            exact WAVs and an MPEG-1 Layer I stream
//   engine_fixture_gen unsigned-lpcm IN OUT  QuickTime lpcm entry made unsigned (data adjusted)
//   engine_fixture_gen adts-to-caf IN OUT    ADTS AAC packets rewrapped in a CAF file
//   engine_fixture_gen prepend-id3 IN OUT N  an ID3v2.4 tag of N padding bytes in front
//   engine_fixture_gen corrupt-flac IN OUT   frame 5 of a 4096-frame-block FLAC made undecodable
//   engine_fixture_gen aiff-frames IN OUT HEX  the frame count of an AIFF's COMM chunk set to HEX
//   engine_fixture_gen caf-short-pakt IN OUT N a CAF packet table that lists N packets fewer
//   engine_fixture_gen music OUT DBFS          20 s of plucked-string music in D major, with its
//                                              RMS set to DBFS, as 16-bit stereo 44.1 kHz WAV

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engine_pattern.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void be(Bytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void tag(Bytes& b, const char* t) {
  b.insert(b.end(), t, t + 4);
}

// format 1 = integer PCM, 3 = IEEE float.
void write_wav(const std::string& path, int format, int channels, int rate, int bits,
               const Bytes& data) {
  Bytes b;
  tag(b, "RIFF");
  le(b, 36 + data.size(), 4);
  tag(b, "WAVE");
  tag(b, "fmt ");
  le(b, 16, 4);
  le(b, format, 2);
  le(b, channels, 2);
  le(b, rate, 4);
  le(b, static_cast<std::uint64_t>(rate) * channels * bits / 8, 4);
  le(b, channels * bits / 8, 2);
  le(b, bits, 2);
  tag(b, "data");
  le(b, data.size(), 4);
  b.insert(b.end(), data.begin(), data.end());
  write_all(path, b);
}

void put_float(Bytes& b, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  le(b, u, 4);
}

// A small linear congruential generator: reproducible "random" values.
struct Lcg {
  std::uint32_t state = 12345;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
  float unit() { return static_cast<float>(next() >> 8) / 16777216.0f * 2.0f - 1.0f; }
};

// MPEG-1 Layer I, 48 kHz, mono, 384 kbit/s: 384-byte frames without padding or CRC. Only
// subband 1 carries samples (4-bit codes), which decodes to a quiet tone.
Bytes layer1_stream(int frames) {
  Bytes out;
  for (int f = 0; f < frames; ++f) {
    std::vector<int> bits;
    auto put = [&](std::uint32_t v, int n) {
      for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
    };
    put(0xFFF, 12);                                           // sync
    put(1, 1);                                                // MPEG-1
    put(3, 2);                                                // layer I
    put(1, 1);                                                // no CRC
    put(12, 4);                                               // 384 kbit/s
    put(1, 2);                                                // 48 kHz
    put(0, 1);                                                // no padding
    put(0, 1);                                                // private
    put(3, 2);                                                // mono
    put(0, 2);                                                // mode extension
    put(0, 1);                                                // copyright
    put(0, 1);                                                // original
    put(0, 2);                                                // emphasis
    for (int sb = 0; sb < 32; ++sb) put(sb == 1 ? 3 : 0, 4);  // allocation: 4 bits in subband 1
    put(8, 6);                                                // scale factor of subband 1
    for (int s = 0; s < 12; ++s) put(s % 2 ? 2 : 13, 4);
    bits.resize(384 * 8, 0);
    for (std::size_t i = 0; i < bits.size(); i += 8) {
      std::uint8_t byte = 0;
      for (int j = 0; j < 8; ++j) byte = static_cast<std::uint8_t>(byte << 1 | bits[i + j]);
      out.push_back(byte);
    }
  }
  return out;
}

int basic(const std::string& dir) {
  Bytes d;
  const int n = engine_pattern::kFrames;
  for (int k = 0; k < n; ++k) {
    int l, r;
    engine_pattern::frame(k, l, r);
    le(d, static_cast<std::uint16_t>(l), 2);
    le(d, static_cast<std::uint16_t>(r), 2);
  }
  write_wav(dir + "/pattern.wav", 1, 2, 44100, 16, d);

  d.clear();
  for (int k = 0; k < 20000; ++k) le(d, static_cast<std::uint16_t>((k * 7919) % 65536), 2);
  write_wav(dir + "/mono.wav", 1, 1, 44100, 16, d);

  d.clear();
  Lcg lcg;
  for (int k = 0; k < 5 * 3000; ++k) put_float(d, lcg.unit());
  write_wav(dir + "/five.wav", 3, 5, 44100, 32, d);

  d.clear();
  for (float f : {-0.0f, -0.0f, 0.0f, -0.0f, -0.0f, 0.0f, 0.5f, -0.5f}) put_float(d, f);
  write_wav(dir + "/negzero.wav", 3, 2, 44100, 32, d);

  // One second of 0.25 with a NaN where bin 6 of 10 begins.
  d.clear();
  for (int k = 0; k < n; ++k) {
    put_float(d, k == 6 * 4410 + 5 ? std::numeric_limits<float>::quiet_NaN() : 0.25f);
    put_float(d, 0.25f);
  }
  write_wav(dir + "/nan.wav", 3, 2, 44100, 32, d);

  d.clear();
  for (int k = 0; k < 4800; ++k) le(d, static_cast<std::uint16_t>(k * 3), 2);
  write_wav(dir + "/rate48k.wav", 1, 1, 48000, 16, d);

  write_all(dir + "/layer1.mp3", layer1_stream(40));
  return 0;
}

std::size_t find(const Bytes& b, const char* t, std::size_t from = 0) {
  for (std::size_t i = from; i + 4 <= b.size(); ++i) {
    if (std::memcmp(&b[i], t, 4) == 0) return i;
  }
  return std::string::npos;
}

std::uint32_t rb32(const Bytes& b, std::size_t i) {
  return static_cast<std::uint32_t>(b[i]) << 24 | static_cast<std::uint32_t>(b[i + 1]) << 16 |
         static_cast<std::uint32_t>(b[i + 2]) << 8 | b[i + 3];
}

// Clears the signed flag of the lpcm (version 2) sample entry that ffmpeg writes for rates
// above 65535 and flips each sample's top bit, so the file decodes to the same values.
int unsigned_lpcm(const std::string& in, const std::string& out) {
  Bytes b = read_all(in);
  const std::size_t entry = find(b, "lpcm");
  const std::size_t mdat = find(b, "mdat");
  if (entry == std::string::npos || mdat == std::string::npos) return 1;
  const std::uint32_t bits = rb32(b, entry + 52);
  const std::uint32_t flags = rb32(b, entry + 56);
  b[entry + 59] = static_cast<std::uint8_t>(flags & ~4u);
  const bool big_endian = flags & 2;
  const std::size_t size = rb32(b, mdat - 4);
  const std::size_t bytes = bits / 8;
  for (std::size_t i = mdat + 4; i + bytes <= mdat - 4 + size; i += bytes) {
    b[big_endian ? i : i + bytes - 1] ^= 0x80;
  }
  write_all(out, b);
  return 0;
}

// ADTS frames (7-byte headers) to a CAF file: desc, kuki (an esds payload with its
// AudioSpecificConfig), pakt (packet sizes) and data.
int adts_to_caf(const std::string& in, const std::string& out) {
  const Bytes a = read_all(in);
  std::vector<Bytes> packets;
  int profile = 1, rate_index = 4, channels = 2;
  for (std::size_t i = 0; i + 7 <= a.size();) {
    if (a[i] != 0xFF || (a[i + 1] & 0xF0) != 0xF0) return 1;
    const bool crc = !(a[i + 1] & 1);
    profile = a[i + 2] >> 6;
    rate_index = (a[i + 2] >> 2) & 0xF;
    channels = ((a[i + 2] & 1) << 2) | (a[i + 3] >> 6);
    const std::size_t len = ((a[i + 3] & 3) << 11) | (a[i + 4] << 3) | (a[i + 5] >> 5);
    const std::size_t header = crc ? 9 : 7;
    packets.emplace_back(a.begin() + static_cast<long>(i + header),
                         a.begin() + static_cast<long>(i + len));
    i += len;
  }
  static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};
  const int rate = rates[rate_index];
  Bytes b;
  tag(b, "caff");
  be(b, 1, 2);
  be(b, 0, 2);

  tag(b, "desc");
  be(b, 32, 8);
  double r = rate;
  std::uint64_t rbits;
  std::memcpy(&rbits, &r, 8);
  be(b, rbits, 8);
  tag(b, "aac ");
  be(b, 2, 4);  // MPEG-4 AAC LC
  be(b, 0, 4);
  be(b, 1024, 4);
  be(b, channels, 4);
  be(b, 0, 4);

  const std::uint16_t asc =
      static_cast<std::uint16_t>((profile + 1) << 11 | rate_index << 7 | channels << 3);
  Bytes dsi = {0x05, 2, static_cast<std::uint8_t>(asc >> 8), static_cast<std::uint8_t>(asc)};
  Bytes dcd = {0x04, static_cast<std::uint8_t>(13 + dsi.size()), 0x40, 0x15, 0, 0, 0};
  be(dcd, 0, 4);
  be(dcd, 0, 4);
  dcd.insert(dcd.end(), dsi.begin(), dsi.end());
  Bytes es = {0x03, static_cast<std::uint8_t>(3 + dcd.size() + 3), 0, 1, 0};
  es.insert(es.end(), dcd.begin(), dcd.end());
  es.insert(es.end(), {0x06, 1, 0x02});
  Bytes kuki = {0, 0, 0, 0};
  kuki.insert(kuki.end(), es.begin(), es.end());
  tag(b, "kuki");
  be(b, kuki.size(), 8);
  b.insert(b.end(), kuki.begin(), kuki.end());

  Bytes pakt;
  be(pakt, packets.size(), 8);
  be(pakt, packets.size() * 1024, 8);
  be(pakt, 0, 4);
  be(pakt, 0, 4);
  for (const Bytes& p : packets) {
    std::size_t s = p.size();
    Bytes v;
    do {
      v.insert(v.begin(), static_cast<std::uint8_t>((s & 0x7F) | (v.empty() ? 0 : 0x80)));
      s >>= 7;
    } while (s);
    pakt.insert(pakt.end(), v.begin(), v.end());
  }
  tag(b, "pakt");
  be(b, pakt.size(), 8);
  b.insert(b.end(), pakt.begin(), pakt.end());

  std::size_t total = 4;
  for (const Bytes& p : packets) total += p.size();
  tag(b, "data");
  be(b, total, 8);
  be(b, 0, 4);
  for (const Bytes& p : packets) b.insert(b.end(), p.begin(), p.end());
  write_all(out, b);
  return 0;
}

int prepend_id3(const std::string& in, const std::string& out, std::size_t padding) {
  Bytes b = {'I', 'D', '3', 4, 0, 0};
  for (int shift : {21, 14, 7, 0})
    b.push_back(static_cast<std::uint8_t>((padding >> shift) & 0x7F));
  b.resize(b.size() + padding, 0);
  const Bytes rest = read_all(in);
  b.insert(b.end(), rest.begin(), rest.end());
  write_all(out, b);
  return 0;
}

// CRC-8 (polynomial 0x07) of a FLAC frame header.
std::uint8_t crc8(const std::uint8_t* p, std::size_t n) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k)
      crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// Sets an invalid subframe header (padding bit set) in frame 5 of a FLAC stream with fixed
// 4096-frame blocks at 44.1 kHz, 16-bit, whose frame headers are 6 bytes long.
int corrupt_flac(const std::string& in, const std::string& out) {
  Bytes b = read_all(in);
  for (std::size_t i = 4; i + 7 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xF8 && b[i + 2] == 0xC9 && (b[i + 3] & 0x0F) == 0x08 &&
        b[i + 4] == 5 && crc8(&b[i], 5) == b[i + 5]) {
      b[i + 6] = 0xFF;
      write_all(out, b);
      return 0;
    }
  }
  return 1;
}

// Sets the 32-bit frame count of the COMM chunk (after its 8-byte header and the channel count).
int aiff_frames(const std::string& in, const std::string& out, std::uint32_t frames) {
  Bytes b = read_all(in);
  const std::size_t comm = find(b, "COMM", 12);
  if (std::memcmp(b.data(), "FORM", 4) != 0 || comm == std::string::npos) return 1;
  for (int i = 0; i < 4; ++i) b[comm + 10 + i] = static_cast<std::uint8_t>(frames >> (24 - 8 * i));
  write_all(out, b);
  return 0;
}

// Lowers the packet count of the pakt chunk, so that the table ends before the data does.
int caf_short_pakt(const std::string& in, const std::string& out, std::uint64_t fewer) {
  Bytes b = read_all(in);
  const std::size_t pakt = find(b, "pakt", 8);
  if (std::memcmp(b.data(), "caff", 4) != 0 || pakt == std::string::npos) return 1;
  const std::size_t at = pakt + 12;
  const std::uint64_t count = static_cast<std::uint64_t>(rb32(b, at)) << 32 | rb32(b, at + 4);
  if (count <= fewer) return 1;
  Bytes n;
  be(n, count - fewer, 8);
  std::copy(n.begin(), n.end(), b.begin() + static_cast<long>(at));
  write_all(out, b);
  return 0;
}

// One plucked string (Karplus-Strong): a burst of noise in a delay line of one period, averaged
// and damped on every pass. Adds `seconds` of it at `start` to the stereo buffer, panned.
void pluck(std::vector<float>& stereo, Lcg& lcg, int midi, double start, double seconds,
           double level, double pan, double damping) {
  constexpr int kRate = 44100;
  const double hz = 440.0 * std::exp2((midi - 69) / 12.0);
  const std::size_t period = static_cast<std::size_t>(std::lround(kRate / hz));
  std::vector<double> line(period);
  double previous = 0;
  for (double& x : line) {  // noise, softened by a one-pole low-pass
    previous = 0.5 * previous + 0.5 * lcg.unit();
    x = previous;
  }
  const auto first = static_cast<std::size_t>(start * kRate);
  const auto count = static_cast<std::size_t>(seconds * kRate);
  const std::size_t release = kRate / 50;  // 20 ms fade at the end: no click
  const double left = level * std::cos(pan * std::numbers::pi / 2),
               right = level * std::sin(pan * std::numbers::pi / 2);
  for (std::size_t i = 0; i < count && 2 * (first + i) + 1 < stereo.size(); ++i) {
    const std::size_t k = i % period;
    const double y = line[k];
    line[k] = damping * 0.5 * (y + line[(k + 1) % period]);
    const double fade = i + release > count ? static_cast<double>(count - i) / release : 1.0;
    stereo[2 * (first + i)] += static_cast<float>(y * fade * left);
    stereo[2 * (first + i) + 1] += static_cast<float>(y * fade * right);
  }
}

// A drum hit: a burst of noise (snare) or a falling sine (kick), decaying fast, in the middle.
void drum(std::vector<float>& stereo, Lcg& lcg, bool snare, double start, double level) {
  constexpr int kRate = 44100;
  const auto first = static_cast<std::size_t>(start * kRate);
  double phase = 0;
  for (std::size_t i = 0; i < kRate / 5 && 2 * (first + i) + 1 < stereo.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    double x;
    if (snare) {
      x = lcg.unit() * std::exp(-t * 30);
    } else {
      phase += 2 * std::numbers::pi * (50 + 100 * std::exp(-t * 40)) / kRate;
      x = std::sin(phase) * std::exp(-t * 12);
    }
    stereo[2 * (first + i)] += static_cast<float>(level * x);
    stereo[2 * (first + i) + 1] += static_cast<float>(level * x);
  }
}

// 20 s at 120 beats a minute, ten bars of D major: I vi IV V I ii V7 I IV V-I. A bass on the
// first and third beats, the chord broken into eighths, a melody of chord tones in quarters,
// and drums (kick on the first and third beats, snare on the second and fourth).
int music(const std::string& out, double rms_dbfs) {
  constexpr int kRate = 44100;
  constexpr double kBeat = 0.5;
  struct Chord {
    int root;                // MIDI note in the fourth octave
    std::vector<int> tones;  // semitones above the root
  };
  const Chord major_chord = {0, {0, 4, 7}}, minor_chord = {0, {0, 3, 7}},
              seventh = {0, {0, 4, 7, 10}};
  auto chord = [](Chord c, int root) {
    c.root = root;
    return c;
  };
  const std::vector<Chord> half_bars = {
      chord(major_chord, 62), chord(major_chord, 62), chord(minor_chord, 59),
      chord(minor_chord, 59), chord(major_chord, 55), chord(major_chord, 55),
      chord(major_chord, 57), chord(major_chord, 57), chord(major_chord, 62),
      chord(major_chord, 62), chord(minor_chord, 64), chord(minor_chord, 64),
      chord(seventh, 57),     chord(seventh, 57),     chord(major_chord, 62),
      chord(major_chord, 62), chord(major_chord, 55), chord(major_chord, 55),
      chord(seventh, 57),     chord(major_chord, 62)};
  const int melody_steps[] = {2, 1, 0, 1, 2, 3, 2, 1};  // chord tones, upwards and back
  std::vector<float> stereo(2 * 20 * kRate, 0.0f);
  Lcg lcg;
  for (std::size_t h = 0; h < half_bars.size(); ++h) {
    const Chord& c = half_bars[h];
    const double t0 = static_cast<double>(h) * 2 * kBeat;
    const int bass = 38 + (c.root - 38) % 12;  // the root in the second octave
    pluck(stereo, lcg, bass, t0, 2 * kBeat, 0.5, 0.5, 0.998);
    drum(stereo, lcg, false, t0, 0.5);
    drum(stereo, lcg, true, t0 + kBeat, 0.3);
    for (int e = 0; e < 4; ++e) {
      const int tone = c.tones[static_cast<std::size_t>(e) % c.tones.size()];
      pluck(stereo, lcg, c.root + tone, t0 + e * kBeat / 2, kBeat, 0.25, 0.2, 0.995);
    }
    for (int q = 0; q < 2; ++q) {
      const int step = melody_steps[(2 * h + q) % 8];
      const int octave = step / static_cast<int>(c.tones.size());
      const int tone = c.tones[static_cast<std::size_t>(step) % c.tones.size()];
      pluck(stereo, lcg, c.root + 12 + 12 * octave + tone, t0 + q * kBeat, kBeat, 0.35, 0.8, 0.996);
    }
  }
  double energy = 0;
  for (float x : stereo) energy += static_cast<double>(x) * x;
  const double gain =
      std::pow(10.0, rms_dbfs / 20) / std::sqrt(energy / static_cast<double>(stereo.size()));
  Bytes d;
  for (float x : stereo) {
    const double v = std::clamp(std::round(x * gain * 32768), -32768.0, 32767.0);
    le(d, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
  }
  write_wav(out, 1, 2, kRate, 16, d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "basic" && argc == 3) return basic(argv[2]);
  if (cmd == "unsigned-lpcm" && argc == 4) return unsigned_lpcm(argv[2], argv[3]);
  if (cmd == "adts-to-caf" && argc == 4) return adts_to_caf(argv[2], argv[3]);
  if (cmd == "prepend-id3" && argc == 5) return prepend_id3(argv[2], argv[3], std::stoul(argv[4]));
  if (cmd == "corrupt-flac" && argc == 4) return corrupt_flac(argv[2], argv[3]);
  if (cmd == "aiff-frames" && argc == 5) {
    return aiff_frames(argv[2], argv[3],
                       static_cast<std::uint32_t>(std::stoul(argv[4], nullptr, 16)));
  }
  if (cmd == "caf-short-pakt" && argc == 5) {
    return caf_short_pakt(argv[2], argv[3], std::stoull(argv[4]));
  }
  if (cmd == "music" && argc == 4) return music(argv[2], std::stod(argv[3]));
  std::fprintf(stderr,
               "usage: engine_fixture_gen basic DIR | unsigned-lpcm IN OUT | "
               "adts-to-caf IN OUT | prepend-id3 IN OUT N | corrupt-flac IN OUT | "
               "aiff-frames IN OUT HEX | caf-short-pakt IN OUT N | music OUT DBFS\n");
  return 2;
}
