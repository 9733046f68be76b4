// A small program for the window tests of the plugins: the real shell with the opener, dialog
// and file-system plugins, around a test page that reports what it sees through the command
// "report" (one line "what value" on standard output per report).
//
// Usage: acl_window_host MODE, where MODE is
//   drop    the page listens for "file-drop" and fetches every dropped path, then every
//           further path given on the command line;
//   dialog  the page opens the open dialog and fetches the chosen path;
//   link    the page shows a link with target _blank to https://example.com/acl-test;
//   confirm the page calls window.alert, then window.confirm, and reports what they return;
//   guard-drop  the page listens for "file-drop" and reports every event with the identity of
//           its document (so a page that was replaced shows), and any drag event of its own;
//   guard-page  the page tries to navigate away (location, form, link, window.open), sends
//           bodies that cannot be read (Blob, FormData with a file, from a worker), calls
//           window.print and a frame's print, and then reloads itself, which is allowed.
// The guard modes also listen on a local HTTP port ("server-port N" on standard output) and
// report every request that reaches it ("server-request LINE"): the pages and drags name it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
  } else if (mode === 'guard-drop') {
    const loadId = Math.random().toString(36).slice(2);
    // A drop that the shell refuses never reaches the page's own drag events.
    for (const type of ['dragenter', 'dragover', 'drop']) {
      document.addEventListener(type, () => report('html-' + type, null), { once: true });
    }
    const handler = shellApi.transformCallback((event) =>
      report('drop', { document: loadId, href: location.href, paths: event.payload.paths,
                       y: event.payload.position.y }));
    await shellApi.invoke('plugin:event|listen',
                          { event: 'file-drop', target: { kind: 'Any' }, handler });
    report('listening', { document: loadId, href: location.href });
  } else if (mode === 'guard-page') {
    if (sessionStorage.getItem('reloaded')) {
      report('reloaded', location.href);
      return;
    }
    const server = 'http://127.0.0.1:' + await shellApi.invoke('port', {});
    const pause = () => new Promise((resolve) => setTimeout(resolve, 400));
    location.href = server + '/location';
    await pause();
    const form = document.createElement('form');
    form.action = server + '/form';
    document.body.appendChild(form);
    form.submit();
    await pause();
    const link = document.createElement('a');
    link.href = server + '/link';
    document.body.appendChild(link);
    link.click();
    await pause();
    report('window-open', String(window.open(server + '/open')));
    await pause();
    report('still-here', location.href);

    const answer = async (response) => {
      const text = await response.text();
      return { status: response.status, error: response.ok ? null : JSON.parse(text) };
    };
    const post = (body, headers) => fetch('/__ipc/report', { method: 'POST', headers, body })
      .then(answer, (e) => ({ failed: String(e) }));
    const json = { 'Content-Type': 'application/json' };
    const reportBody = (what) => JSON.stringify({ what, value: '"sent"' });
    report('blob', await post(new Blob([reportBody('from-blob')], { type: 'application/json' })));
    report('blob-marked', await post(new Blob([reportBody('from-blob-marked')]),
                                     { 'X-Shell-Body': 'plain' }));
    const withFile = new FormData();
    withFile.append('what', 'from-form');
    withFile.append('file', new Blob(['x']), 'x.bin');
    report('form-with-file', await post(withFile));
    report('xhr-blob', await new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.onload = () => resolve({ status: xhr.status, error: JSON.parse(xhr.responseText) });
      xhr.onerror = () => resolve({ failed: 'error' });
      xhr.open('POST', '/__ipc/report');
      xhr.setRequestHeader('Content-Type', 'application/json');
      xhr.setRequestHeader('x-shell-body', 'plain');
      xhr.send(new Blob([reportBody('from-xhr')]));
    }));
    const worker = new Worker(URL.createObjectURL(new Blob([`
      fetch('app://localhost/__ipc/report', { method: 'POST',
          headers: { 'Content-Type': 'application/json' }, body: ${JSON.stringify(reportBody('from-worker'))} })
        .then(async (r) => postMessage({ status: r.status, error: JSON.parse(await r.text()) }),
              (e) => postMessage({ failed: String(e) }));`], { type: 'text/javascript' })));
    report('worker', await new Promise((resolve) => { worker.onmessage = (e) => resolve(e.data); }));
    report('plain-fetch', await post(reportBody('from-plain-fetch'), json));

    const refusal = (promise) => promise.then(() => 'resolved', (e) => String(e));
    report('print', await refusal(window.print()));
    report('print-call', await refusal(shellApi.invoke('plugin:webview|print', {})));
    // A frame's print function is WebKit's own: the shell refuses to print it as well.
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    frame.contentWindow.print();
    await pause();

    sessionStorage.setItem('reloaded', '1');
    location.reload();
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

// Listens on a free local port and prints the first line of every request that reaches it.
int serve_http() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("server");
    std::exit(1);
  }
  std::thread([listener] {
    while (true) {
      int client = accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      char buffer[4096];
      ssize_t got = read(client, buffer, sizeof buffer - 1);
      std::string request(buffer, got > 0 ? static_cast<size_t>(got) : 0);
      std::printf("server-request %s\n", request.substr(0, request.find('\r')).c_str());
      std::fflush(stdout);
      const char answer[] =
          "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>remote page</title>";
      (void)!write(client, answer, sizeof answer - 1);
      close(client);
    }
  }).detach();
  return ntohs(address.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "drop";
  std::vector<std::string> extra(argv + (argc > 1 ? 2 : 1), argv + argc);
  int port = 0;
  if (mode.starts_with("guard")) {
    port = serve_http();
    std::printf("server-port %d\n", port);
    std::fflush(stdout);
  }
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
  builder.invoke_handler([mode, extra, port](shell::Invoke&& call) {
    if (call.command == "mode" || call.command == "extra" || call.command == "port") {
      call.resolver.resolve(call.command == "mode"    ? nlohmann::json(mode)
                            : call.command == "extra" ? nlohmann::json(extra)
                                                      : nlohmann::json(port));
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
