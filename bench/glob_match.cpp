// glob_match: speed and memory of the scopes' glob matching on huge inputs, alone and through
// the opener's open_url call as the page sends it (the message parsed, the gate, the URL scope),
// with a launcher that opens nothing.
//
// Usage: glob_match [MEBIBYTES]   (default 100)
// Prints one line per case: milliseconds, throughput and the growth of peak resident memory.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "bench/proc_status.hpp"
#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/scope.hpp"

namespace {

using bench::status_kib;

constexpr const char* kPage = "app://localhost/index.html";

// Lets the peak resident memory start again from the current one.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

template <class F>
void measure(const char* name, std::size_t bytes, F&& run) {
  reset_peak();
  long before = status_kib("VmHWM");
  auto start = std::chrono::steady_clock::now();
  std::string outcome = run();
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  long peak = status_kib("VmHWM") - before;
  std::printf("%-44s %9.1f ms %8.0f MB/s  peak +%ld KiB  %s\n", name, ms,
              static_cast<double>(bytes) / 1e6 / (ms / 1e3), peak, outcome.c_str());
  std::fflush(stdout);
}

std::string answer(bool matched) {
  return matched ? "match" : "no match";
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const std::string url = "https://example.com/" + std::string(mib << 20, 'a');
  const std::string path = "/home/user/Music/" + std::string(mib << 20, 'a') + ".flac";
  const shell::GlobOptions plain{};

  struct Case {
    const char* name;
    const char* pattern;
    const std::string* text;
    shell::GlobOptions options;
  };
  const Case cases[] = {
      {"url https://* (the allowed entry)", "https://*", &url, plain},
      {"url mailto:* (refused at once)", "mailto:*", &url, plain},
      {"url https://*.flac (scans to the end)", "https://*.flac", &url, plain},
      {"url *a*a*a*a*a*a*a*a*b (many live states)", "*a*a*a*a*a*a*a*a*b", &url, plain},
      {"path ** (leading-dot rule)", "**", &path, shell::kPathScopeOptions},
      {"path /home/**/*.flac", "/home/**/*.flac", &path, shell::kPathScopeOptions},
  };
  for (const Case& c : cases) {
    shell::GlobPattern pattern(c.pattern);
    measure(c.name, c.text->size(), [&] { return answer(pattern.matches(*c.text, c.options)); });
  }

  // The whole call: a message of {"url": ...} to the opener, answered by the fake launcher.
  shell::AppContext context;
  context.authority = config::make_runtime_authority();
  shell::AppBuilder builder;
  builder.plugin(shell::make_opener_plugin(
      true, [](const std::string&) { return std::optional<std::string>{}; }));
  auto app = std::move(builder).build(std::move(context), /*headless=*/true);
  if (!app.ok()) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  // The script bridge takes messages up to its limit: the longest URL that fits, and the whole
  // one, which is refused before it is read.
  const shell::CallSource source{"main", "main", shell::CallOrigin::from_url(kPage)};
  const std::string fitting = url.substr(0, shell::kMaxMessageLength - 100);
  for (const std::string* sent : {&fitting, &url}) {
    const std::string message = shell::ipc_message("plugin:opener|open_url", "application/json",
                                                   "{\"url\":\"" + *sent + "\"}");
    const char* name = sent == &url ? "open_url call with that URL" : "open_url call, longest URL";
    measure(name, message.size(), [&] {
      std::promise<std::string> answer;
      app.value()->handle_ipc_message(source, message,
                                      [&](std::string text) { answer.set_value(text); });
      return answer.get_future().get().substr(0, 60);
    });
  }
}
