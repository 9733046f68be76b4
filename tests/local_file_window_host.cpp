// A small program for the window tests of the local-file scheme and the drops
// (tests/local_file_window_test.sh): the real shell with its plugins, around a test page that
// reports what it sees through the command "report" (one line "what value" on standard output
// per report).
//
// Usage: local_file_window_host MODE ARGS..., where MODE is
//   swap-race PATH OTHER  the page fetches PATH through the local-file scheme 2000 times while
//           the host keeps exchanging PATH and OTHER (each swap one atomic rename), and reports
//           how many answers carried which body ("race {...}");
//   drop    the page listens for "file-drop" and reports every event's paths ("drop [...]").

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/opener.hpp"

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>local-file host</title></head>
<body style="margin:0;background:#cfc">
<script>
const shellApi = window.__SHELL__;
const report = (what, value) =>
  shellApi.invoke('report', { what, value: JSON.stringify(value === undefined ? null : value) });
async function main() {
  const mode = await shellApi.invoke('mode', {});
  if (mode === 'swap-race') {
    const path = await shellApi.invoke('path', {});
    const counts = {};
    await shellApi.invoke('swap', { on: true });
    for (let i = 0; i < 2000; i++) {
      let seen;
      try {
        const response = await fetch(shellApi.convertFileSrc(path));
        seen = response.status + ' ' + await response.text();
      } catch (e) {
        seen = 'failed ' + e;
      }
      counts[seen] = (counts[seen] || 0) + 1;
    }
    await shellApi.invoke('swap', { on: false });
    report('race', counts);
  } else if (mode === 'drop') {
    const handler = shellApi.transformCallback((event) => report('drop', event.payload.paths));
    await shellApi.invoke('plugin:event|listen',
                          { event: 'file-drop', target: { kind: 'Any' }, handler });
    report('listening', location.href);
  }
}
main();
</script>
</body></html>
)HTML";

class TestAssets final : public shell::AssetSet {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    std::string_view page(kPage);
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
  void iterate(const std::function<void(const shell::AssetEntry&)>&) const override {}
  std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }
};

// Exchanges two paths over and over while `on`.
struct Swapper {
  std::string path, other;
  std::atomic<bool> on{false};
  std::atomic<long> swaps{0};

  void run() {
    std::thread([this] {
      while (true) {
        if (on && renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0)
          ++swaps;
        if (!on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }).detach();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "drop";
  static Swapper swapper;
  if (mode == "swap-race") {
    if (argc != 4) return 2;
    swapper.path = argv[2];
    swapper.other = argv[3];
    swapper.run();
  }
  shell::AppContext context;
  context.config.product_name = "LocalFileHost";
  context.config.identifier = "com.tovak.marvoquelin.localfiletest";
  shell::WindowConfig window;
  window.title = "LocalFileHost";
  window.width = 800;
  window.height = 600;
  context.config.windows = {window};
  context.config.security.asset_protocol.scope = {"**"};
  context.package_info.name = "LocalFileHost";
  context.authority = config::make_runtime_authority();
  context.assets = std::make_unique<TestAssets>();

  shell::AppBuilder builder;
  builder.plugin(shell::make_opener_plugin(true));
  builder.plugin(shell::make_dialog_plugin());
  builder.plugin(shell::make_fs_plugin());
  builder.invoke_handler([mode](shell::Invoke&& call) {
    const auto* args = std::get_if<nlohmann::json>(&call.payload);
    if (call.command == "mode") {
      call.resolver.resolve(mode);
    } else if (call.command == "path") {
      call.resolver.resolve(swapper.path);
    } else if (call.command == "swap" && args) {
      swapper.on = args->value("on", false);
      if (!swapper.on) std::printf("swaps %ld\n", swapper.swaps.load());
      std::fflush(stdout);
      call.resolver.resolve(nullptr);
    } else if (call.command == "report" && args) {
      std::printf("%s %s\n", args->value("what", "").c_str(), args->value("value", "").c_str());
      std::fflush(stdout);
      call.resolver.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  });
  auto app = std::move(builder).build(std::move(context));
  if (!app.ok()) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 101;
  }
  app.value()->run(nullptr);
}
