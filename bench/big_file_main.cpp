// The program as it starts normally, plus a record of one big track's load, for
// bench/big_file_bench.sh. It prints one line per event, "<event> <CLOCK_REALTIME in ms>
// [value]":
//   - from a page script: page-player-shown (the dropped file has reached the page),
//     page-audio-fetched (the fetched bytes reach the decoder), page-audio-load-error (the page
//     logged "Audio load error:", with the text), page-playable (Play enabled) and, once Play is
//     enabled or the load failed, page-greet: the round trips of the `greet` calls that the
//     script sent every 100 ms from the player's showing on, as "count median p95 max" in ms,
//     then how many took over 100 ms and when the slowest began (CLOCK_REALTIME in ms);
//   - from the native side: native-greet when a `greet` call reaches the command handler
//     (the program's own handler then answers it), and main-loop-lag, the longest the GTK main
//     loop was late for a timer that fires every 10 ms, over the same stretch ("max" in ms).
// Nothing here changes what the program does.

#include <glib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "config/context.hpp"
#include "lib/commands.hpp"
#include "lib/page_assets.hpp"
#include "lib/run.hpp"
#include "shell/args.hpp"

namespace {

long long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

gint64 monotonic_us() { return g_get_monotonic_time(); }

void print_event(const std::string& event, long long at, const std::string& value) {
  std::printf("%s %lld%s%s\n", event.c_str(), at, value.empty() ? "" : " ", value.c_str());
  std::fflush(stdout);
}

constexpr const char* kPageScript = R"JS((function () {
  const shell = window.__SHELL__;
  const mark = (event, value) =>
    shell.invoke('bench_mark', { event, at: Date.now(), value: value || '' }).catch(() => {});
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  let pinging = false;
  let latencies = [];
  let starts = [];
  const ping = async () => {
    while (pinging) {
      const sent = Date.now();
      const start = performance.now();
      try {
        await shell.invoke('greet', { name: 'bench' });
      } catch (e) {}
      latencies.push(performance.now() - start);
      starts.push(sent);
      await sleep(100);
    }
  };
  const summary = () => {
    const sorted = latencies.slice().sort((a, b) => a - b);
    const at = (q) => sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0;
    const slowest = latencies.indexOf(sorted[sorted.length - 1]);
    const over = latencies.filter((v) => v > 100).length;
    return [sorted.length, at(0.5), at(0.95), sorted.length ? sorted[sorted.length - 1] : 0,
            over, slowest >= 0 ? starts[slowest] : 0].map((v) => Math.round(v)).join(' ');
  };
  const finish = () => {
    if (!pinging) return;
    pinging = false;
    mark('page-greet', summary());
    shell.invoke('bench_lag', {}).catch(() => {});
  };

  const playEnabled = () => {
    const play = document.querySelector('[aria-label="Play/Pause"]');
    return !!play && !play.disabled;
  };
  const check = () => {
    if (!pinging) return;
    if (playEnabled()) {
      mark('page-playable');
      finish();
      return;
    }
    requestAnimationFrame(check);
  };

  let playerShown = false;
  new MutationObserver(() => {
    const shown = !!document.querySelector('.waveform-canvas');
    if (shown && !playerShown) {
      mark('page-player-shown');
      latencies = [];
      starts = [];
      pinging = true;
      shell.invoke('bench_lag_reset', {}).catch(() => {});
      ping();
      requestAnimationFrame(check);
    }
    playerShown = shown;
  }).observe(document, { childList: true, subtree: true });

  const error = console.error;
  console.error = function (...args) {
    if (typeof args[0] === 'string' && args[0].startsWith('Audio load error:')) {
      mark('page-audio-load-error', args.map(String).join(' '));
      // The load has ended without Play: a few more round trips, then the summary.
      setTimeout(finish, 2000);
    }
    return error.apply(this, args);
  };

  // The audio fetch has ended when its bytes go to the decoder.
  const Base = window.BaseAudioContext || window.AudioContext;
  const decode = Base.prototype.decodeAudioData;
  Base.prototype.decodeAudioData = function (bytes, ...rest) {
    mark('page-audio-fetched', String(bytes.byteLength));
    return decode.call(this, bytes, ...rest);
  };
})();
)JS";

// The main loop's lateness: a timer every 10 ms, the longest delay past its due time.
struct LagWatch {
  gint64 due_us = 0;
  gint64 worst_us = 0;
};
LagWatch lag;

class BigFileProbe : public shell::Plugin {
 public:
  std::string name() const override { return "bench"; }
  std::string page_script() const override { return kPageScript; }
  std::optional<std::string> setup(shell::App&) override {
    lag.due_us = monotonic_us() + 10000;
    g_timeout_add(10, [](gpointer) -> gboolean {
      gint64 now = monotonic_us();
      lag.worst_us = std::max(lag.worst_us, now - lag.due_us);
      lag.due_us = now + 10000;
      return G_SOURCE_CONTINUE;
    }, nullptr);
    return std::nullopt;
  }
  bool handle(std::string_view, shell::Invoke&&, const shell::CallSource&) override {
    return false;
  }
};

bool bench_commands(shell::Invoke&& call) {
  if (call.command == "bench_mark") {
    auto event = shell::extract_arg<std::string>(call, "event");
    auto at = shell::extract_arg<std::uint64_t>(call, "at");
    auto value = shell::extract_arg<std::string>(call, "value");
    if (event && at) {
      print_event(event.value(), static_cast<long long>(at.value()), value ? value.value() : "");
    }
    call.resolver.resolve(nullptr);
    return true;
  }
  if (call.command == "greet") {
    print_event("native-greet", now_ms(), "");
    return false;
  }
  if (call.command == "bench_lag_reset") {
    lag.worst_us = 0;
    call.resolver.resolve(nullptr);
    return true;
  }
  if (call.command == "bench_lag") {
    print_event("main-loop-lag", now_ms(), std::to_string(lag.worst_us / 1000));
    call.resolver.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace

int main() {
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(std::make_unique<BigFileProbe>());
  marvoquelin::start(&config::build_application_context, marvoquelin_page_assets(),
                     std::move(plugins), &bench_commands);
}
