// concurrent_rss: rounds of concurrent get_waveform and analyze_track calls inside one process,
// through the command handler, the shell's runtime and the reply path as the harness uses
// them, with the resident memory before the first call, after each round and at the peak.
//
// Usage: concurrent_rss ROUNDS CONCURRENT BINS FILE...
// Each round sends CONCURRENT calls, alternating get_waveform (BINS bins) and analyze_track,
// over the files in turn, and waits for every answer. Prints one line per round and a summary;
// exit status 1 when any call failed.

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/proc_status.hpp"
#include "lib/commands.hpp"
#include "shell/dispatch.hpp"
#include "shell/invoke.hpp"

// Present when the program is built with the leak sanitizer (the fuzz preset): returns
// non-zero when it found leaks, which it prints.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using bench::status_kib;

struct Round {
  std::mutex mutex;
  std::condition_variable done;
  unsigned answered = 0;
  unsigned ok = 0;
  std::string first_error;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: concurrent_rss ROUNDS CONCURRENT BINS FILE...\n", stderr);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const unsigned concurrent = static_cast<unsigned>(std::atoi(argv[2]));
  const std::uint64_t bins = std::strtoull(argv[3], nullptr, 10);
  const std::vector<std::string> files(argv + 4, argv + argc);
  const shell::CommandHandler handler = &marvoquelin::command_handler;

  const long start = status_kib("VmRSS");
  std::printf("start: rss %ld KiB\n", start);
  bool all_ok = true;
  long after_first = 0;
  long after = 0;
  for (int r = 1; r <= rounds; ++r) {
    Round round;
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < concurrent; ++i) {
      const std::string& path = files[(i / 2) % files.size()];
      const bool waveform = i % 2 == 0;
      nlohmann::json payload = {{"path", path}};
      if (waveform) payload["bins"] = bins;
      shell::InvokeResolver resolver([&round](shell::InvokeResponse response) {
        std::lock_guard lock(round.mutex);
        ++round.answered;
        if (response.ok) {
          ++round.ok;
        } else if (round.first_error.empty()) {
          round.first_error = response.json;
        }
        round.done.notify_all();
      });
      shell::dispatch_command(
          handler,
          shell::Invoke{
              waveform ? "get_waveform" : "analyze_track", std::move(payload), resolver, {}});
    }
    {
      std::unique_lock lock(round.mutex);
      round.done.wait(lock, [&] { return round.answered == concurrent; });
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The runtime's workers may still release their calls just after the last answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long raw = status_kib("VmRSS");
    malloc_trim(0);
    after = status_kib("VmRSS");
    if (r == 1) after_first = after;
    std::printf("round %d: %u/%u ok in %.2f s, rss %ld KiB (%ld KiB after malloc_trim)\n", r,
                round.ok, concurrent, seconds, raw, after);
    if (round.ok != concurrent) {
      all_ok = false;
      std::printf("  first error: %s\n", round.first_error.c_str());
    }
  }
  std::printf(
      "summary: start %ld KiB, peak %ld KiB, after round 1 %ld KiB, after round %d %ld KiB\n",
      start, status_kib("VmHWM"), after_first, rounds, after);
  if (__lsan_do_recoverable_leak_check) {
    const bool leaked = __lsan_do_recoverable_leak_check() != 0;
    std::printf("leak check: %s\n", leaked ? "leaks found (above)" : "no leaks");
    all_ok = all_ok && !leaked;
  }
  std::fflush(stdout);
  std::_Exit(all_ok ? 0 : 1);
}
