// The program as it starts normally, plus one page script that times `greet` calls through the
// script bridge once the page has loaded and settled, for bench/bridge_latency.sh. It prints one
// line per series, "<series> calls <n> mean <ms> median <ms> p90 <ms> p99 <ms> max <ms>", then
// one line on a single call with a 300 MB name (its outcome, when it was answered, a greet sent
// meanwhile and the growth of the UI process's peak resident memory), then "done". The page
// takes the times itself (performance.now() around each awaited call; WebKit rounds it to whole
// milliseconds, so the mean over the series is the finer figure).

#include <cstdio>

#include "bench/proc_status.hpp"
#include "config/context.hpp"
#include "lib/page_assets.hpp"
#include "lib/run.hpp"
#include "shell/args.hpp"

namespace {

constexpr const char* kPageScript =
    R"JS(window.addEventListener('load', () => setTimeout(async () => {
  const shell = window.__SHELL__;
  const series = async (name, payload, calls) => {
    for (let i = 0; i < 50; i++) await shell.invoke('greet', payload);
    const times = [];
    const first = performance.now();
    for (let i = 0; i < calls; i++) {
      const start = performance.now();
      await shell.invoke('greet', payload);
      times.push(performance.now() - start);
    }
    const mean = ((performance.now() - first) / calls).toFixed(3);
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(3);
    const line = `${name} calls ${calls} mean ${mean} median ${at(0.5)} p90 ${at(0.9)} p99 ${at(0.99)} ` +
                 `max ${times[times.length - 1].toFixed(3)}`;
    await shell.invoke('bench_report', { line });
  };
  await series('greet-short', { name: 'Ann' }, 1000);
  await series('greet-4KB', { name: 'x'.repeat(4096) }, 1000);

  // One call far over any sensible size, and a greet sent 100 ms after it.
  const before = await shell.invoke('bench_memory', {});
  const start = performance.now();
  let answeredAfter = null;
  const big = shell.invoke('greet', { name: 'x'.repeat(300 << 20) })
    .then(() => 'answered', () => 'refused')
    .then((outcome) => {
      answeredAfter = performance.now() - start;
      return outcome;
    });
  await new Promise((resolve) => setTimeout(resolve, 100));
  const greetStart = performance.now();
  await shell.invoke('greet', { name: 'Ann' });
  const greetMs = performance.now() - greetStart;
  const outcome = await Promise.race(
    [big, new Promise((resolve) => setTimeout(() => resolve('unanswered after 60 s'), 60000))]);
  const after = await shell.invoke('bench_memory', {});
  const answered = answeredAfter === null ? '-' : answeredAfter.toFixed(0);
  const growth = Math.max(0, Math.round((after - before) / 1024));  // VmHWM may lag by a page
  await shell.invoke('bench_report', { line: `call-300MB ${outcome} after ${answered} ms, ` +
    `greet meanwhile ${greetMs.toFixed(0)} ms, UI process peak +${growth} MiB` });
  await shell.invoke('bench_report', { line: 'done' });
}, 1000));
)JS";

class LatencyProbe : public shell::Plugin {
 public:
  std::string name() const override { return "bench"; }
  std::string page_script() const override { return kPageScript; }
  bool handle(std::string_view, shell::Invoke&&, const shell::CallSource&) override {
    return false;
  }
};

bool bench_commands(shell::Invoke&& call) {
  if (call.command == "bench_memory") {
    call.resolver.resolve(bench::status_kib("VmHWM"));
    return true;
  }
  if (call.command != "bench_report") return false;
  auto line = shell::extract_arg<std::string>(call, "line");
  if (line) std::printf("%s\n", line.value().c_str());
  std::fflush(stdout);
  call.resolver.resolve(nullptr);
  return true;
}

}  // namespace

int main() {
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(std::make_unique<LatencyProbe>());
  marvoquelin::start(&config::build_application_context, marvoquelin_page_assets(),
                     std::move(plugins), &bench_commands);
}
