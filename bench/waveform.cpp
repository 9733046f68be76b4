// Waveform benchmark: for each file, the median time of generate_waveform_data(path, 2000), of
// decode_file(path) and of `ffmpeg -i path -f null -`, their ratios, and the largest difference
// between a bin's value and the peak of the same packet in a full decode.
//   bench_waveform [--runs N] [--waveform-only] FILE...
// Files: bench/make_waveform_files.sh DIR MINUTES.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "audio_analysis/audio_analysis.hpp"
#include "audio_analysis/decode.hpp"
#include "audio_analysis/media.hpp"

namespace {

namespace media = audio_analysis::media;

// Bin count asked of generate_waveform_data and the divisor of the seek step in the accuracy
// check.
constexpr std::uint64_t kBins = 2000;

template <class F>
double median_seconds(int runs, F&& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Zero runs give NaN, which is how --waveform-only prints the decode and ffmpeg columns and
  // their ratios.
  if (times.empty()) return std::nan("");
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// worst is the largest absolute difference seen, compared counts bins that had a packet start to
// compare, and same_as_engine turns false when any recomputed bin differs from
// generate_waveform_data's.
struct Accuracy {
  float worst = 0.0f;
  int compared = 0;
  bool same_as_engine = true;
};

// Runs the seek path as generate_waveform_data does, but keeps each bin's packet, and compares
// its peak with the same packet in a full decode (by packet start; for PCM, whose seeks land
// between the packets of a sequential read, with the same frames of the full decode).
Accuracy seek_path_accuracy(const std::string& path, const std::vector<float>& engine_bins) {
  Accuracy acc;
  std::map<std::int64_t, float> packet_peaks;
  std::vector<float> full;
  {
    // The first pass decodes the whole default track in order, recording each packet's peak under
    // its start timestamp and building the full mono mix; other tracks' packets and failed decodes
    // are skipped, and packets without a start only add to the mix.
    auto open = audio_analysis::open_default_track(path, media::ffmpeg_backend());
    if (!open) return acc;
    media::DecodedBuffer buffer;
    for (;;) {
      auto p = open.value().reader->next_packet();
      if (!p) break;
      if (p.value()->track_id() != open.value().track.id) continue;
      if (open.value().decoder->decode(*p.value(), buffer)) continue;
      if (p.value()->start())
        packet_peaks[*p.value()->start()] = audio_analysis::packet_peak(buffer);
      audio_analysis::append_mono_mix(buffer, full);
    }
  }
  auto opened = audio_analysis::open_default_track(path, media::ffmpeg_backend());
  // A fresh open is used for the seek pass; without a known frame count there is no step, and the
  // result returns with nothing compared.
  if (!opened || !opened.value().track.frame_count) return acc;
  auto& open = opened.value();
  // For 13,230,000 frames the step is 6615, so bin i seeks to timestamp i × 6615 in the track's
  // time base; the seek's result is ignored and the next packet is read regardless.
  const std::uint64_t step = *open.track.frame_count / kBins;
  media::DecodedBuffer buffer;
  for (std::uint64_t i = 0; i < kBins; ++i) {
    (void)open.reader->seek(media::time_of_timestamp(*open.track.time_base, i * step),
                            open.track.id, *open.decoder);
    float value = 0.0f;
    // Up to three packets are read per bin; other-track packets and failed decodes use up
    // attempts, and the first decoded packet gives the bin's value, which stays 0 if none decodes.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto p = open.reader->next_packet();
      if (!p) break;
      if (p.value()->track_id() != open.track.id) continue;
      if (open.decoder->decode(*p.value(), buffer)) continue;
      value = audio_analysis::packet_peak(buffer);
      // Without a start the value still counts for the engine comparison, but no error is
      // measured.
      if (!p.value()->start()) break;
      const std::int64_t start = *p.value()->start();
      float truth = 0.0f;
      if (auto it = packet_peaks.find(start); it != packet_peaks.end()) {
        truth = it->second;
      } else {
        // With no packet at the same start, the start is taken as a frame index into the full mix
        // and the peak of that packet's frame span is used, clipped to the mix; an empty span
        // leaves the truth at 0.
        for (std::int64_t k = std::max<std::int64_t>(start, 0);
             k < start + static_cast<std::int64_t>(buffer.frames) &&
             k < static_cast<std::int64_t>(full.size());
             ++k) {
          truth = std::max(truth, std::fabs(full[static_cast<std::size_t>(k)]));
        }
      }
      acc.worst = std::max(acc.worst, std::fabs(value - truth));
      ++acc.compared;
      break;
    }
    // Exact float equality: any differing bin marks the file with "!" in the output.
    if (i < engine_bins.size() && engine_bins[i] != value) acc.same_as_engine = false;
  }
  return acc;
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool waveform_only = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // --runs takes the next argument; given last, it is treated as a file name.
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--waveform-only") {
      waveform_only = true;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_waveform [--runs N] FILE...\n");
    return 2;
  }
  std::printf("%-16s %6s %10s %10s %10s %8s %8s %10s %6s\n", "file", "path", "waveform_s",
              "decode_s", "ffmpeg_s", "wf/dec", "wf/ff", "max_err", "bins");
  for (const std::string& path : files) {
    // This open only decides the label: a positive known frame count prints the file as seek,
    // otherwise full. Files that fail to open get a one-line error and are skipped.
    auto open = audio_analysis::open_default_track(path, media::ffmpeg_backend());
    if (!open) {
      std::printf("%-16s %s\n", base_name(path).c_str(), open.error().text.c_str());
      continue;
    }
    const bool seek_path = open.value().track.frame_count.value_or(0) > 0;
    std::vector<float> bins;
    // bins keeps the output of the last successful run, which the accuracy check compares against.
    const double waveform = median_seconds(runs, [&] {
      auto r = audio_analysis::generate_waveform_data(path, kBins);
      if (r) bins = std::move(r).value();
    });
    const int other_runs = waveform_only ? 0 : runs;
    const double decode =
        median_seconds(other_runs, [&] { (void)audio_analysis::decode_file(path); });
    // ffmpeg decodes to the null muxer as a plain full decode for comparison; a nonzero exit
    // status is reported but the run is still timed.
    const std::string command = "ffmpeg -nostdin -v quiet -i '" + path + "' -f null - >/dev/null";
    const double ffmpeg = median_seconds(other_runs, [&] {
      if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "ffmpeg failed on %s\n", path.c_str());
    });
    std::string err = waveform_only ? "-" : "exact";  // the fallback path takes exact maxima
    std::string checked = "-";
    if (seek_path && !waveform_only) {
      const Accuracy acc = seek_path_accuracy(path, bins);
      char buf[32];
      // The error prints to five decimals with "!" appended when bins differ from the engine's;
      // checked is how many bins had a packet start.
      std::snprintf(buf, sizeof buf, "%.5f%s", acc.worst, acc.same_as_engine ? "" : "!");
      err = buf;
      checked = std::to_string(acc.compared);
    }
    std::printf("%-16s %6s %10.4f %10.4f %10.4f %8.3f %8.3f %10s %6s\n", base_name(path).c_str(),
                seek_path ? "seek" : "full", waveform, decode, ffmpeg, waveform / decode,
                waveform / ffmpeg, err.c_str(), checked.c_str());
    std::fflush(stdout);
  }
  return 0;
}
