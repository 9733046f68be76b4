// A small program for the window tests of the plugins: the real shell with the opener, dialog
// and file-system plugins, around a test page that reports what it sees through the command
// "report" (one line "what value" on standard output per report).
//
// Usage: acl_window_host MODE, where MODE is
//   drop    the page listens for "file-drop" and fetches every dropped path, then every
//           further path given on the command line;
//   dialog  the page opens the open dialog and fetches the chosen path;
//   link    the page shows a link with target _blank to https://example.com/acl-test;
//   confirm the page calls window.alert, then window.confirm, and reports what they return.

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/opener.hpp"

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>acl host</title></head>
<body style="margin:0">
<a id="link" href="https://example.com/acl-test" target="_blank"
   style="display:block;width:400px;height:200px;background:#ccf">external link</a>
<script>
const shellApi = window.__SHELL__;
const report = (what, value) =>
  shellApi.invoke('report', { what, value: JSON.stringify(value === undefined ? null : value) });
async function fetchPath(path) {
  try {
    const response = await fetch(shellApi.convertFileSrc(path));
    const body = await response.text();
    report('fetch', { path, status: response.status, body });
  } catch (e) {
    report('fetch', { path, error: String(e) });
  }
}
async function main() {
  const mode = await shellApi.invoke('mode', {});
  if (mode === 'drop') {
    const handler = shellApi.transformCallback(async (event) => {
      report('drop', event);
      for (const path of event.payload.paths) await fetchPath(path);
      for (const path of await shellApi.invoke('extra', {})) await fetchPath(path);
      setTimeout(() => report('after-drop', location.href), 300);
    });
    const id = await shellApi.invoke('plugin:event|listen',
                                     { event: 'file-drop', target: { kind: 'Any' }, handler });
    report('listening', id);
  } else if (mode === 'dialog') {
    report('ready', null);
    const options = { multiple: false, filters: [{ name: 'Audio', extensions:
        ['mp3', 'wav', 'flac', 'ogg', 'aac', 'm4a', 'aiff', 'wma', 'alac'] }] };
    try {
      const path = await shellApi.invoke('plugin:dialog|open', { options });
      report('chosen', path);
      if (path) await fetchPath(path);
    } catch (e) {
      report('dialog-error', String(e));
    }
  } else if (mode === 'confirm') {
    report('alert-returned', String(window.alert('Hello')));
    const answer = window.confirm('Proceed?');
    report('confirm-is-promise', answer instanceof Promise);
    report('confirm', await answer);
  } else {
    document.addEventListener('click', () => setTimeout(() => report('after-click', location.href), 300));
    report('ready', location.href);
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

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "drop";
  std::vector<std::string> extra(argv + (argc > 1 ? 2 : 1), argv + argc);
  shell::AppContext context;
  context.config.product_name = "AclHost";
  context.config.identifier = "com.tovak.marvoquelin.acltest";
  shell::WindowConfig window;
  window.title = "AclHost";
  window.width = 800;
  window.height = 600;
  context.config.windows = {window};
  context.config.security.asset_protocol.scope = {"**"};
  context.package_info.name = "AclHost";
  context.authority = config::make_runtime_authority();
  context.assets = std::make_unique<TestAssets>();

  shell::AppBuilder builder;
  builder.plugin(shell::make_opener_plugin(true));
  builder.plugin(shell::make_dialog_plugin());
  builder.plugin(shell::make_fs_plugin());
  builder.invoke_handler([mode, extra](shell::Invoke&& call) {
    if (call.command == "mode" || call.command == "extra") {
      call.resolver.resolve(call.command == "mode" ? nlohmann::json(mode) : nlohmann::json(extra));
      return true;
    }
    if (call.command != "report") return false;
    const auto& args = std::get<nlohmann::json>(call.payload);
    std::printf("%s %s\n", args.value("what", "").c_str(), args.value("value", "").c_str());
    std::fflush(stdout);
    call.resolver.resolve(nullptr);
    return true;
  });
  auto app = std::move(builder).build(std::move(context));
  if (!app.ok()) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 101;
  }
  app.value()->run(nullptr);
}
