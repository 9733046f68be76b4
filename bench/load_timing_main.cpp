// The program as it starts normally, plus a record of when each step of loading a track
// happens, for bench/e2e_bench.sh. It prints one line per event, "<event> <CLOCK_REALTIME in
// ms>", from three sources:
//   - a page script: the player showing (the dialog's answer has reached the page and the load
//     has begun), the audio fetch's start and its bytes reaching the decoder, and, checked on
//     every animation frame from the player's showing on: the loading overlay gone, the
//     waveform drawn (the canvas's middle row mostly covered and no overlay), the key
//     shown (a key name in the ANALYSIS card) and Play enabled. The page takes the times
//     itself and sends them with the event, so the way to the native side adds nothing;
//   - a command handler asked before the program's: when get_waveform and analyze_track reach
//     the native side and when their answers leave it;
//   - an emission hook on GtkDialog's response: every response of the open dialog (GTK's file
//     chooser may answer twice: once refused while it looks up a typed path, then for good).
// Nothing here changes what the program does.

#include <gtk/gtk.h>
#include <time.h>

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

void print_event(const std::string& event, long long at) {
  std::printf("%s %lld\n", event.c_str(), at);
  std::fflush(stdout);
}

constexpr const char* kPageScript = R"JS((function () {
  const shell = window.__SHELL__;
  const mark = (event) => shell.invoke('bench_mark', { event, at: Date.now() }).catch(() => {});
  let watching = false;
  const seen = new Set();
  const once = (event) => {
    if (seen.has(event)) return;
    seen.add(event);
    mark(event);
  };

  const barsDrawn = () => {
    if (document.querySelector('.loading-overlay')) return false;
    const canvas = document.querySelector('.waveform-canvas');
    if (!canvas || canvas.width === 0 || canvas.height === 0) return false;
    const row = canvas.getContext('2d').getImageData(0, canvas.height >> 1, canvas.width, 1).data;
    let covered = 0;
    for (let i = 3; i < row.length; i += 4) if (row[i] >= 128) covered++;
    return covered > canvas.width / 2;
  };
  const keyShown = () => {
    const card = document.querySelector('.tool-cards-row .display-6');
    return !!card && /^[A-G]#? M(aj|in)or$/.test(card.textContent);
  };
  const playEnabled = () => {
    const play = document.querySelector('[aria-label="Play/Pause"]');
    return !!play && !play.disabled;
  };
  const check = () => {
    if (!watching) return;
    if (!seen.has('page-overlay-gone') && document.querySelector('.waveform-canvas') &&
        !document.querySelector('.loading-overlay')) once('page-overlay-gone');
    if (!seen.has('page-waveform-drawn') && barsDrawn()) once('page-waveform-drawn');
    if (!seen.has('page-key-shown') && keyShown()) once('page-key-shown');
    if (!seen.has('page-playable') && playEnabled()) once('page-playable');
    if (seen.has('page-waveform-drawn') && seen.has('page-key-shown') && seen.has('page-playable')) {
      watching = false;
      return;
    }
    requestAnimationFrame(check);
  };
  const watch = () => {
    seen.clear();
    once('page-player-shown');
    watching = true;
    requestAnimationFrame(check);
  };

  // The player shows once the dialog's answer has reached the page and the load has begun.
  let playerShown = false;
  new MutationObserver(() => {
    const shown = !!document.querySelector('.waveform-canvas');
    if (shown && !playerShown) watch();
    playerShown = shown;
  }).observe(document, { childList: true, subtree: true });

  // The audio fetch starts with the request for its first bytes (the engine reads a track in
  // byte ranges) and has ended when its bytes go to the decoder.
  const fetch = window.fetch;
  window.fetch = function (resource, init) {
    const url = String(resource instanceof Request ? resource.url : resource);
    const range = new Headers(init && init.headers).get('Range');
    if (url.startsWith('asset:') && (!range || range.startsWith('bytes=0-'))) {
      mark('page-audio-fetch-started');
    }
    return fetch.call(this, resource, init);
  };
  const Base = window.BaseAudioContext || window.AudioContext;
  const decode = Base.prototype.decodeAudioData;
  Base.prototype.decodeAudioData = function (...args) {
    mark('page-audio-fetched');
    return decode.apply(this, args);
  };
})();
)JS";

class LoadProbe : public shell::Plugin {
 public:
  std::string name() const override { return "bench"; }
  std::string page_script() const override { return kPageScript; }
  std::optional<std::string> setup(shell::App&) override {
    g_type_class_unref(g_type_class_ref(GTK_TYPE_DIALOG));  // makes its signals known
    guint response = g_signal_lookup("response", GTK_TYPE_DIALOG);
    g_signal_add_emission_hook(
        response, 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
          if (GTK_IS_FILE_CHOOSER(g_value_get_object(&values[0]))) {
            print_event("native-dialog-response", now_ms());
          }
          return TRUE;
        },
        nullptr, nullptr);
    return std::nullopt;
  }
  bool handle(std::string_view, shell::Invoke&&, const shell::CallSource&) override {
    return false;
  }
};

bool timed_commands(shell::Invoke&& call) {
  if (call.command == "bench_mark") {
    auto event = shell::extract_arg<std::string>(call, "event");
    auto at = shell::extract_arg<std::uint64_t>(call, "at");
    if (event && at) print_event(event.value(), static_cast<long long>(at.value()));
    call.resolver.resolve(nullptr);
    return true;
  }
  if (call.command != "get_waveform" && call.command != "analyze_track") return false;
  std::string command = call.command;
  print_event("native-" + command + "-called", now_ms());
  shell::InvokeResolver answer = call.resolver;
  call.resolver = shell::InvokeResolver([answer, command](shell::InvokeResponse response) mutable {
    print_event("native-" + command + "-answered", now_ms());
    answer.respond(std::move(response));
  });
  return marvoquelin::command_handler(std::move(call));
}

}  // namespace

int main() {
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(std::make_unique<LoadProbe>());
  marvoquelin::start(&config::build_application_context, marvoquelin_page_assets(),
                     std::move(plugins), &timed_commands);
}
