// Tuning tool for the key-detection library: loads WAV files and their keys, builds the input that
// the estimation sees (three excerpts of the mono mix around 1/6, 1/2 and 5/6 of the track) and
// scores parameter sets given one per line on standard input:
//   name key=value key=value ...
// Prints exact hits and the MIREX-weighted score per set; with -v also every miss.
// Usage: key_tune TRUTH.tsv WAV_DIR [-v] < sets.txt

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "keyfinder/analysis.hpp"
#include "keyfinder/key_finder.hpp"

namespace {

// Names for key indices of the form 2 × (pitch class counted from A) + (1 if minor), the same form
// truth is built in; index 24 is Unknown, which is also what a track's truth holds until it is
// set.
const char* const kKeyNames[25] = {"A Major", "A Minor", "A# Major", "A# Minor", "B Major",
                                   "B Minor", "C Major", "C Minor",  "C# Major", "C# Minor",
                                   "D Major", "D Minor", "D# Major", "D# Minor", "E Major",
                                   "E Minor", "F Major", "F Minor",  "F# Major", "F# Minor",
                                   "G Major", "G Minor", "G# Major", "G# Minor", "Unknown"};

// One corpus entry: truth is the key index, rate the WAV's sample rate, and excerpts only the
// three windows the estimation sees, not the whole track.
struct Track {
  std::string name;
  unsigned truth = 24;
  unsigned rate = 0;
  std::vector<float> excerpts;
};

// Pitch class counted from A.
int tonic_from_a(const std::string& tonic) {
  // Takes the letter's pitch class from C, then each '#' adds one and each 'b' subtracts one; the
  // last line rebases to A and wraps into 0..11, e.g. "C#" gives 0+1=1, then ((1-9)%12+12)%12 = 4,
  // and "Bb" gives 11-1=10, then 1.
  static const int from_c[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  int pc = from_c[tonic[0] - 'A'];
  for (size_t i = 1; i < tonic.size(); ++i) pc += tonic[i] == '#' ? 1 : tonic[i] == 'b' ? -1 : 0;
  return ((pc - 9) % 12 + 12) % 12;
}

// Reads 16-bit PCM from a RIFF file into one channel by averaging all channels scaled by 1/32768;
// the fmt chunk must come before the data chunk, since bits and channels are still 0 otherwise and
// the read fails, as it does for other sample widths or when no data chunk is found.
bool read_wav_mono(const std::string& path, std::vector<float>& mono, unsigned& rate) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
  if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0) return false;
  size_t at = 12;
  unsigned channels = 0, bits = 0;
  while (at + 8 <= data.size()) {
    uint32_t size;
    std::memcpy(&size, &data[at + 4], 4);
    if (std::memcmp(&data[at], "fmt ", 4) == 0) {
      uint16_t c, b;
      // Channel count, sample rate and bits per sample sit at offsets 2, 4 and 14 of the fmt
      // chunk's body, which starts 8 bytes after its header.
      std::memcpy(&c, &data[at + 10], 2);
      std::memcpy(&rate, &data[at + 12], 4);
      std::memcpy(&b, &data[at + 22], 2);
      channels = c;
      bits = b;
    } else if (std::memcmp(&data[at], "data", 4) == 0) {
      if (bits != 16 || channels == 0) return false;
      // The declared data size is clamped to the bytes present, so a truncated file yields fewer
      // frames; a trailing partial frame is dropped by the division.
      size = static_cast<uint32_t>(std::min<std::size_t>(size, data.size() - at - 8));
      size_t frames = size / (2 * channels);
      const int16_t* s = reinterpret_cast<const int16_t*>(&data[at + 8]);
      mono.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        float sum = -0.0f;
        for (unsigned c = 0; c < channels; ++c) sum += s[i * channels + c] / 32768.0f;
        mono[i] = sum / static_cast<float>(channels);
      }
      return true;
    }
    // Chunks are padded to even length, so an odd size skips one extra byte.
    at += 8 + size + (size & 1);
  }
  return false;
}

// Takes 400000-sample windows centred on 1/6, 1/2 and 5/6 of the track, shifted right near the
// start and clipped at the end. For n = 1,000,000 they are [0, 400000), [300000, 700000) and
// [633333, 1000000): they overlap and total 1,166,667 samples. 5 * n is computed in 64 bits.
std::vector<float> excerpts_of(const std::vector<float>& mono) {
  const uint64_t n = mono.size();
  uint64_t marks[3] = {n / 6, n / 2, 5 * n / 6};
  std::vector<float> out;
  for (uint64_t mark : marks) {
    uint64_t start = mark > 200000 ? mark - 200000 : 0;
    uint64_t end = std::min<uint64_t>(n, start + 400000);
    out.insert(out.end(), mono.begin() + start, mono.begin() + end);
  }
  return out;
}

// Scores 1 for exact, 0.5 for the same mode a fifth up or down, 0.3 for the relative key, 0.2 for
// the parallel key, else 0, and 0 when either side is Unknown. With truth C Major (index 6, tonic
// 3): G Major (20) gives d=7 → 0.5, A Minor (1) gives d=-3 wrapped to 9 → 0.3, C Minor (7) gives
// d=0 → 0.2.
double mirex(unsigned truth, unsigned guess) {
  if (guess == truth) return 1;
  if (guess >= 24 || truth >= 24) return 0;
  int tt = truth / 2, tm = truth % 2, gt = guess / 2, gm = guess % 2;
  int d = ((gt - tt) % 12 + 12) % 12;
  if (gm == tm && (d == 7 || d == 5)) return 0.5;
  if (tm == 0 && gm == 1 && d == 9) return 0.3;  // relative minor of a major key
  if (tm == 1 && gm == 0 && d == 3) return 0.3;
  if (tm != gm && d == 0) return 0.2;
  return 0;
}

// Pretends the input was played this many cents higher (by misstating its frame rate).
double shift_cents = 0;

// Unknown or misspelled names fall back to the diatonic profile with no error.
KeyFinder::Profile profile_named(const std::string& name) {
  using KeyFinder::Profile;
  if (name == "kk") return Profile::krumhansl_kessler;
  if (name == "temperley") return Profile::temperley;
  if (name == "aarden") return Profile::aarden_essen;
  if (name == "bellman") return Profile::bellman_budge;
  return Profile::diatonic;
}

// Looks the key up in a table built on the first call and applies its setter to p; returns false
// only for an unknown key, and values are not checked: numbers parse with atof or atoi and become
// 0 when unparsable.
bool set_parameter(KeyFinder::AnalysisParameters& p, const std::string& key, const std::string& v) {
  using Setter = std::function<void(KeyFinder::AnalysisParameters&, const std::string&)>;
  // number, count and flag wrap a pointer to a field of AnalysisParameters in a setter, so each
  // table entry only names its field.
  auto number = [](double KeyFinder::AnalysisParameters::*field) {
    return Setter([field](auto& q, const std::string& s) { q.*field = std::atof(s.c_str()); });
  };
  auto count = [](unsigned KeyFinder::AnalysisParameters::*field) {
    return Setter([field](auto& q, const std::string& s) {
      q.*field = static_cast<unsigned>(std::atoi(s.c_str()));
    });
  };
  auto flag = [](bool KeyFinder::AnalysisParameters::*field) {
    // Any value except "0" turns the flag on.
    return Setter([field](auto& q, const std::string& s) { q.*field = s != "0"; });
  };
  using P = KeyFinder::AnalysisParameters;
  // The shift entry writes the global shift_cents rather than p; major, minor and profile map
  // names through profile_named.
  static const std::map<std::string, Setter> setters = {
      {"rate", number(&P::min_decimated_rate)},
      {"frame", number(&P::frame_seconds)},
      {"hop", count(&P::hop_divisor)},
      {"octaves", count(&P::octaves)},
      {"base", number(&P::base_frequency)},
      {"bw", number(&P::bandwidth)},
      {"minhw", number(&P::min_half_width)},
      {"tuning", flag(&P::estimate_tuning)},
      {"pow", number(&P::power)},
      {"gain", number(&P::log_gain)},
      {"partials", count(&P::partials)},
      {"pdecay", number(&P::partial_decay)},
      {"iters", count(&P::unmix_iterations)},
      {"harm", count(&P::harmonics)},
      {"decay", number(&P::harmonic_decay)},
      {"bayes", flag(&P::presence_scoring)},
      {"ppow", number(&P::presence_power)},
      {"mod", number(&P::modulation)},
      {"seg", number(&P::segment_seconds)},
      {"corr", flag(&P::correlation)},
      {"shift", [](auto&, const std::string& s) { shift_cents = std::atof(s.c_str()); }},
      {"comp",
       [](auto& q, const std::string& s) {
         // Unrecognised compression names select none.
         q.compression = s == "log"   ? KeyFinder::Compression::log
                         : s == "pow" ? KeyFinder::Compression::power
                                      : KeyFinder::Compression::none;
       }},
      {"ow",
       [](auto& q, const std::string& s) {
         std::stringstream ss(s);
         std::string item;
         // Fills the octave weights in order from a comma-separated list, at most eight; weights
         // past the list's end keep their previous values.
         for (std::size_t i = 0; i < 8 && std::getline(ss, item, ','); ++i) {
           q.octave_weights[i] = std::atof(item.c_str());
         }
       }},
      {"major", [](auto& q, const std::string& s) { q.major_profile = profile_named(s); }},
      {"minor", [](auto& q, const std::string& s) { q.minor_profile = profile_named(s); }},
      {"profile",
       [](auto& q, const std::string& s) { q.major_profile = q.minor_profile = profile_named(s); }},
  };
  auto it = setters.find(key);
  if (it == setters.end()) return false;
  it->second(p, v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: key_tune TRUTH.tsv WAV_DIR [-v] < sets.txt\n");
    return 2;
  }
  bool verbose = argc > 3 && std::string(argv[3]) == "-v";
  std::ifstream truth_file(argv[1]);
  std::string line;
  std::vector<Track> tracks;
  std::getline(truth_file, line);  // header: file repo path tonic mode ...
  while (std::getline(truth_file, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, '\t')) f.push_back(item);
    // Rows with fewer than five tab-separated fields are skipped; field 3 is the tonic and field 4
    // the mode, and any mode other than "minor" counts as major.
    if (f.size() < 5) continue;
    Track t;
    // The WAV is found by the truth path's base name without extension, e.g. "a/b/song.mp3"
    // becomes WAV_DIR/song.wav; one unreadable track stops the whole run.
    std::string base = f[0].substr(f[0].rfind('/') + 1);
    t.name = base.substr(0, base.rfind('.'));
    t.truth = 2 * tonic_from_a(f[3]) + (f[4] == "minor" ? 1 : 0);
    std::vector<float> mono;
    if (!read_wav_mono(std::string(argv[2]) + "/" + t.name + ".wav", mono, t.rate)) {
      std::fprintf(stderr, "cannot read %s\n", t.name.c_str());
      return 1;
    }
    t.excerpts = excerpts_of(mono);
    tracks.push_back(std::move(t));
  }

  // Each line of standard input is one parameter set; blank lines and lines starting with # are
  // skipped.
  while (std::getline(std::cin, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    std::string name, token;
    ss >> name;
    KeyFinder::AnalysisParameters p;
    // shift_cents is global, so it is reset before each set; without this a shift from an earlier
    // line would carry over.
    shift_cents = 0;
    bool good = true;
    while (ss >> token) {
      auto eq = token.find('=');
      // Every bad token is reported before the set is dropped, not only the first.
      if (eq == std::string::npos || !set_parameter(p, token.substr(0, eq), token.substr(eq + 1))) {
        std::fprintf(stderr, "bad parameter %s\n", token.c_str());
        good = false;
      }
    }
    if (!good) continue;
    // One set of factories serves every track of a parameter set, passed into each analyse call.
    KeyFinder::LowPassFilterFactory filters;
    KeyFinder::ChromaTransformFactory transforms;
    KeyFinder::TemporalWindowFactory windows;
    std::vector<double> tunings;
    int exact = 0, fifth = 0, relative = 0, parallel = 0;
    double score = 0;
    std::string misses;
    for (const Track& t : tracks) {
      KeyFinder::AudioData audio;
      // Scaling the stated frame rate by 2^(cents/1200) makes every frequency read that much
      // higher: 100 cents on 44100 Hz gives 44100 × 1.05946 ≈ 46722.
      audio.setFrameRate(
          static_cast<unsigned>(std::lround(t.rate * std::exp2(shift_cents / 1200))));
      audio.setChannels(1);
      // The buffer is sized first and the iterators rewound, then each sample is written through
      // the write iterator.
      audio.addToSampleCount(static_cast<unsigned>(t.excerpts.size()));
      audio.resetIterators();
      for (float x : t.excerpts) {
        audio.setSampleAtWriteIterator(x);
        audio.advanceWriteIterator(1);
      }
      auto a = KeyFinder::analyse(audio, p, {filters, transforms, windows});
      tunings.push_back(a.tuning);
      double s = mirex(t.truth, a.key);
      score += s;
      // Each score value falls in at most one bucket, so tracks minus the four counts gives the
      // "other" column.
      exact += s == 1;
      fifth += s == 0.5;
      relative += s == 0.3;
      parallel += s == 0.2;
      if (s < 1 && verbose) {
        int rank = 1;
        // rank is 1 plus the number of keys scoring strictly above the truth, so ties with the
        // truth do not lower it.
        for (double v : a.scores) rank += v > a.scores[t.truth];
        char gap[64];
        // The gap is relative to the winning score's magnitude: winner 0.80 and truth 0.72 give
        // 0.1.
        std::snprintf(gap, sizeof gap, " rank %d gap %.4f", rank,
                      (a.scores[a.key] - a.scores[t.truth]) / std::abs(a.scores[a.key]));
        misses += "  " + t.name + ": " + kKeyNames[a.key] + " (truth " + kKeyNames[t.truth] + ")" +
                  gap + "\n";
      }
    }
    std::printf("%-28s exact %2d/%zu %5.1f%%  mirex %.3f  fifth %d rel %d par %d other %zu\n",
                name.c_str(), exact, tracks.size(),
                100.0 * exact / static_cast<double>(tracks.size()),
                score / static_cast<double>(tracks.size()), fifth, relative, parallel,
                tracks.size() - exact - fifth - relative - parallel);
    if (verbose) {
      // For an even number of tracks the median is the upper of the two middle estimates.
      std::sort(tunings.begin(), tunings.end());
      std::printf("  tuning estimates: min %.2f median %.2f max %.2f semitones\n", tunings.front(),
                  tunings[tunings.size() / 2], tunings.back());
    }
    std::fputs(misses.c_str(), stdout);
    // Flushing after each set shows results as they finish when output is piped.
    std::fflush(stdout);
  }
}
