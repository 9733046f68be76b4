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
//   guard-page  the page tries to navigate away (location, form, link, window.open), calls
//           window.print and a frame's print, and then reloads itself, which is allowed;
//   guard-bridge  the page sends what the script bridge must refuse, and keep answering: HTTP
//           requests to its old path with bodies WebKit cannot read (from the page, a frame, a
//           worker, through a URL object that changes), messages that are no string, too long
//           or too deep, also from a frame, and payloads the bridge itself refuses;
//   guard-menu  the page shows a link to the local server and a selected word, starts a
//           download by itself and has the host start one from the local server; the host
//           prints every context menu shown ("menu ITEMS");
//   swap-race PATH OTHER  the page fetches PATH through the local-file scheme 2000 times while
//           the host keeps exchanging PATH and OTHER (each swap one atomic rename), and reports
//           how many answers carried which body ("race {...}"); the host prints "swaps N".
// The guard modes also listen on a local HTTP port ("server-port N" on standard output) and
// report every request that reaches it ("server-request LINE"): the pages and drags name it.

#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/opener.hpp"

namespace {

// The page served as /index.html: one script asks the host for its mode with the command "mode"
// and runs that branch. `report` sends `value` already turned into JSON text, with undefined sent
// as null, so the host can print it as it stands: report('ready', 'x') prints `ready "x"`. Each
// fetch goes through convertFileSrc, so every path a test names is read through the local-file
// scheme.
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
  } else if (mode === 'guard-bridge') {
    // Payloads nested too deep come with a listener registered for their event.
    const depthOf = (value) => {
      let depth = 0;
      for (; Array.isArray(value); value = value[0]) depth++;
      return depth;
    };
    const handler = shellApi.transformCallback((event) =>
      report('deep-event', depthOf(event.payload)));
    await shellApi.invoke('plugin:event|listen', { event: 'deep', target: { kind: 'Any' }, handler });

    // 1. HTTP to the bridge's old path, with bodies WebKit cannot read and a mark set by the
    // caller, from every place that can fetch: each is refused, its body never read.
    const answer = async (response) => {
      const text = await response.text();
      return { status: response.status, error: response.ok ? text.length : JSON.parse(text) };
    };
    const failed = (e) => ({ failed: String(e) });
    const marked = { 'Content-Type': 'application/json', 'X-Shell-Body': 'plain' };
    const reportBody = (what) => JSON.stringify({ what, value: '"sent"' });
    const post = (url, body, fetchIn = fetch) =>
      fetchIn(url, { method: 'POST', headers: marked, body }).then(answer, failed);
    const formWithFile = (what, scope = window) => {
      const form = new scope.FormData();
      form.append('what', what);
      form.append('file', new scope.Blob(['x']), 'x.bin');
      return form;
    };
    report('blob', await post('/__ipc/report', new Blob([reportBody('from-blob')])));
    report('form-with-file', await post('/__ipc/report', formWithFile('from-form')));
    report('plain-fetch', await post('/__ipc/report', reportBody('from-plain-fetch')));
    report('xhr-blob', await new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.onload = () => resolve({ status: xhr.status, error: JSON.parse(xhr.responseText) });
      xhr.onerror = () => resolve({ failed: 'error' });
      xhr.open('POST', '/__ipc/report');
      xhr.setRequestHeader('Content-Type', 'application/json');
      xhr.setRequestHeader('X-Shell-Body', 'plain');
      xhr.send(new Blob([reportBody('from-xhr')]));
    }));
    // An about:blank frame's own fetch.
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    const inner = frame.contentWindow;
    report('frame-blob', await post('app://localhost/__ipc/report',
                                    new inner.Blob([reportBody('from-frame')]), inner.fetch));
    report('frame-form', await post('app://localhost/__ipc/report',
                                    formWithFile('from-frame-form', inner), inner.fetch));
    // A worker's fetch; a worker has no message handler either.
    const worker = new Worker(URL.createObjectURL(new Blob([`
      const form = new FormData();
      form.append('file', new Blob(['x']), 'x.bin');
      fetch('app://localhost/__ipc/report', { method: 'POST',
          headers: { 'X-Shell-Body': 'plain' }, body: form })
        .then(async (r) => postMessage({ status: r.status, error: JSON.parse(await r.text()),
                                         webkit: typeof webkit }),
              (e) => postMessage({ failed: String(e) }));`], { type: 'text/javascript' })));
    report('worker', await new Promise((resolve) => { worker.onmessage = (e) => resolve(e.data); }));
    // A URL object that names a page file when first turned into text and the bridge after.
    let turns = 0;
    const shifty = new URL('app://localhost/index.html');
    shifty.toString = () => (turns++ === 0 ? 'app://localhost/index.html'
                                           : 'app://localhost/__ipc/report');
    report('url-object-first', await post(shifty, new Blob([reportBody('from-url-object')])));
    report('url-object-second', await post(shifty, new Blob([reportBody('from-url-object')])));

    // 2. What a script may hand to the relay itself: only a string of the call's form is posted,
    // and the message handler is out of every page script's reach. (The event names are the
    // protocol's, shell/bridge.hpp.)
    report('page-sees-handler', typeof window.webkit);
    report('frame-sees-handler', typeof inner.webkit);
    const relay = (detail, target = document, EventType = CustomEvent) => new Promise((resolve) => {
      const id = typeof detail === 'string' ? detail.slice(0, detail.indexOf(' ')) : null;
      const onAnswer = (event) => {
        if (typeof event.detail !== 'string' || !event.detail.startsWith(id + ' ')) return;
        document.removeEventListener('shell-bridge-answer', onAnswer);
        resolve({ answer: event.detail.slice(id.length + 1) });
      };
      document.addEventListener('shell-bridge-answer', onAnswer);
      target.dispatchEvent(new EventType('shell-bridge-call', { detail }));
      setTimeout(() => {
        document.removeEventListener('shell-bridge-answer', onAnswer);
        resolve('no answer');
      }, 1000);
    });
    const message = (cmd, text) => JSON.stringify({ cmd, type: 'application/json', text });
    const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);
    // 30000 levels cross from the page's world to the relay's (a deeper value arrives as null),
    // and WebKit's conversion of a posted value recurses that deep: it would end the web process.
    let deepArray = [];
    for (let i = 0; i < 30000; i++) deepArray = [deepArray];
    report('relay-deep-array', await relay(deepArray));
    report('relay-object', await relay({ id: 1, message: message('report', reportBody('x')) }));
    report('relay-bad-id', await relay('x1 ' + message('report', reportBody('from-bad-id'))));
    report('relay-call', await relay('101 ' + message('report', reportBody('from-relay'))));
    report('relay-not-json', await relay('102 report'));
    report('relay-too-long', await relay('103 ' + ' '.repeat((1 << 20) + 1)));
    report('relay-emit-deep', await relay('104 ' + message('plugin:event|emit',
                                          '{"event":"deep","payload":' + nested(100000) + '}')));
    // A frame reaches the relay through our document, and is judged as the page its view shows.
    report('frame-relay', await relay('105 ' + message('plugin:app|name', '{}'),
                                      inner.parent.document, inner.CustomEvent));
    // The handler itself, as the relay's world sees it (a test hook of the host).
    await shellApi.invoke('probe-world', {});

    // 3. Payloads nested too deep for the listener registered above.
    const refusal = (promise) => promise.then((value) => 'resolved ' + JSON.stringify(value),
                                              (e) => String(e));
    const deep = (depth) => {
      let value = [];
      for (let i = 1; i < depth; i++) value = [value];
      return value;
    };
    report('emit-deep-invoke', await refusal(
      shellApi.invoke('plugin:event|emit', { event: 'deep', payload: deep(128) })));
    report('emit-deepest-taken', await refusal(
      shellApi.invoke('plugin:event|emit', { event: 'deep', payload: deep(127) })));

    // 4. What the bridge itself refuses.
    report('invoke-too-long', await refusal(shellApi.invoke('report', { what: 'too-long',
                                                                       value: ' '.repeat(1 << 20) })));
    report('invoke-blob', await refusal(shellApi.invoke('report', new Blob(['x']))));
    report('still-answering', await refusal(shellApi.invoke('plugin:app|name', {})));
  } else if (mode === 'guard-menu') {
    // A link to the local server and a selected word; the test right-clicks both and tries
    // every item offered. The page reports where it is every half second.
    const server = 'http://127.0.0.1:' + await shellApi.invoke('port', {});
    document.getElementById('link').href = server + '/menu-link';
    document.getElementById('link').removeAttribute('target');
    const words = document.createElement('p');
    words.id = 'words';
    words.style.cssText = 'position:absolute;left:0;top:300px;font-size:40px;margin:0';
    words.textContent = 'selected words';
    document.body.appendChild(words);
    const selection = document.getSelection();
    selection.selectAllChildren(words);
    // Downloads that start otherwise: a link with a download attribute to a page file, and one
    // that the host starts itself from the local server (a test hook).
    const download = document.createElement('a');
    download.href = '/index.html';
    download.download = 'saved-page.html';
    document.body.appendChild(download);
    download.click();
    await shellApi.invoke('download', { url: server + '/hook-download' });
    setInterval(() => report('at', location.href), 500);
    report('ready', location.href);
  } else if (mode === 'swap-race') {
    const [path] = await shellApi.invoke('extra', {});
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

// The only asset set of the app: it holds the single page kPage, lists no entries and hands out no
// CSP hashes.
class TestAssets final : public shell::AssetSet {
 public:
  // Only the exact key "/index.html" is found; "/", "index.html" or any other key gives nullopt.
  // Each call returns a new copy of the page's bytes, without the terminating NUL of the literal.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    std::string_view page(kPage);
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
  // Visits no entry, so anything that walks the assets sees an empty set even though get still
  // answers for the page.
  void iterate(const std::function<void(const shell::AssetEntry&)>&) const override {}
  // An empty list for every key.
  std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }
};

// Listens on a free local port and prints the first line of every request that reaches it.
int serve_http() {
  // Binding to port 0 of the loopback address, as the zeroed sin_port below asks, lets the kernel
  // choose a free port; getsockname then reads the chosen one back into `address`.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // `length` is read by bind and then written by getsockname, which is why it is a variable and
  // not a constant.
  socklen_t length = sizeof address;
  // A failed socket call leaves -1, so bind fails on it too; any failure here prints the reason
  // and ends the program with status 1. The guard modes rely on the server being up before the
  // window opens.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("server");
    std::exit(1);
  }
  // The serving thread is detached and runs until the process exits; requests are handled one at a
  // time, in the order accept returns them.
  std::thread([listener] {
    while (true) {
      // A failed accept is simply tried again, so one bad connection does not stop the server.
      int client = accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      char buffer[4096];
      // A single read of at most 4095 bytes is enough, since only the request line is printed. If
      // the read returns 0 or fails, `request` is empty and an empty line follows
      // "server-request".
      ssize_t got = read(client, buffer, sizeof buffer - 1);
      std::string request(buffer, got > 0 ? static_cast<size_t>(got) : 0);
      // Everything before the first carriage return, or all of it when there is none: "GET
      // /location HTTP/1.1\r\nHost: ..." prints "server-request GET /location HTTP/1.1".
      std::printf("server-request %s\n", request.substr(0, request.find('\r')).c_str());
      std::fflush(stdout);
      // Every request gets the same small HTML page. HTTP/1.0 without Content-Length means the
      // body ends when the connection closes.
      const char answer[] =
          "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>remote page</title>";
      (void)!write(client, answer, sizeof answer - 1);
      close(client);
    }
  }).detach();
  // The port the kernel chose, turned back into host byte order for printing and for the "port"
  // command.
  return ntohs(address.sin_port);
}

// The web view of our window, found among the toplevels' children.
WebKitWebView* find_web_view(GtkWidget* widget);
// Walks each toplevel window in the order GTK lists them and stops at the first web view found, or
// returns nullptr when there is none. Only the list nodes are freed; the windows themselves are
// not unreferenced.
WebKitWebView* our_web_view() {
  GList* toplevels = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* at = toplevels; at && !view; at = at->next)
    view = find_web_view(GTK_WIDGET(at->data));
  g_list_free(toplevels);
  return view;
}

// Posts values that are no string, and one string too long, to the message handler from the
// relay's own world, where only the relay runs (no page script can): prints "world-post NAME
// ANSWER" for each.
void probe_bridge_world() {
  // Values the relay would never post: an object in the call's shape, a number, bytes, a Blob, and
  // a string of (1 << 20) + 1 = 1048577 spaces, the same length the page's relay-too-long sends.
  // Each pair names one line of output.
  static const std::pair<const char*, const char*> kValues[] = {
      {"object", "({ cmd: 'report', type: 'application/json', text: '{}' })"},
      {"number", "42"},
      {"bytes", "new Uint8Array([1, 2, 3])"},
      {"blob", "new Blob(['x'])"},
      {"too-long", "' '.repeat((1 << 20) + 1)"},
  };
  for (const auto& [name, value] : kValues) {
    // A function body that posts one value. postMessage returns a promise, and both outcomes are
    // mapped to a string: "resolved V" on success, the error's message on refusal.
    const std::string body =
        std::string("return window.webkit.messageHandlers.shell.postMessage(") + value +
        ").then((v) => 'resolved ' + v, (e) => e.message);";
    // Runs the body in the script world named "shell-bridge" instead of the page's world, with no
    // arguments and no cancellable. The five calls are started together and their lines may print
    // in any order. `name` points into the static table, so it is still valid when each callback
    // runs.
    webkit_web_view_call_async_javascript_function(
        our_web_view(), body.c_str(), -1, nullptr, "shell-bridge", nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer what) {
          GError* error = nullptr;
          JSCValue* answer = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          // A null answer means the call itself failed, and in that case the GError's message is
          // printed instead.
          char* text = answer ? jsc_value_to_string(answer) : g_strdup(error->message);
          std::printf("world-post %s %s\n", static_cast<const char*>(what), text);
          std::fflush(stdout);
          g_free(text);
          if (answer) g_object_unref(answer);
          if (error) g_error_free(error);
        },
        const_cast<char*>(name));
  }
}

// Depth-first search: a web view is returned as it is, a widget that is neither a view nor a
// container ends its branch with nullptr, and the first match in any child stops the walk.
WebKitWebView* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  // gtk_container_get_children hands back a new list whose nodes must be freed, which is why the
  // loop breaks out through `found` instead of returning early.
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* at = children; at && !found; at = at->next) {
    found = find_web_view(GTK_WIDGET(at->data));
  }
  g_list_free(children);
  return found;
}

// Prints the items of every context menu that the view shows, as the shell left them: "menu"
// and the items' action names ("separator" for one), submenus in brackets. Connected after
// the shell's own handler; a menu the shell does not show never gets here.
void print_context_menus() {
  // std::exchange returns the old value and sets the flag, so the handler is connected at most
  // once in the process, even though the page asks for its mode again after every load.
  static bool connected = false;
  if (std::exchange(connected, true)) return;
  WebKitWebView* view = our_web_view();
  if (!view) return;
  // Connecting after the other handlers means the menu is printed as it is once they have changed
  // it. Returning FALSE lets the menu be shown as usual.
  g_signal_connect_after(
      view, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                     gpointer) -> gboolean {
        // A std::function, so that the lambda can call itself for submenus. A menu with a submenu
        // prints like "menu A separator B[C D]".
        std::function<std::string(WebKitContextMenu*)> items = [&](WebKitContextMenu* m) {
          std::string out;
          // The enum class is referenced so each item's stock action can be turned into its nick,
          // and unreferenced again once this level's items are done; each recursive level takes
          // its own reference.
          auto* actions =
              static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
          for (GList* at = webkit_context_menu_get_items(m); at; at = at->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(at->data);
            GEnumValue* value =
                g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
            // Items are separated by single spaces, with no leading space before the first item.
            out += out.empty() ? "" : " ";
            // Separators are checked first. An action the enum does not know gives a null
            // GEnumValue and prints "unknown".
            out += webkit_context_menu_item_is_separator(item) ? "separator"
                   : value                                     ? value->value_nick
                                                               : "unknown";
            if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item)) {
              out += "[" + items(sub) + "]";
            }
          }
          g_type_class_unref(actions);
          return out;
        };
        // One line for each menu shown, flushed at once so the test reads it while the window is
        // still open.
        std::printf("menu %s\n", items(menu).c_str());
        std::fflush(stdout);
        return FALSE;
      }),
      nullptr);
}

// Exchanges two paths over and over while `on`.
struct Swapper {
  // The two paths to exchange, set by main before run starts the thread and never changed after.
  std::string path, other;
  // Turned on and off by the "swap" command from the GTK side and read by the swapping thread, so
  // it is atomic.
  std::atomic<bool> on{false};
  // Counts only the exchanges that succeeded; it is printed when swapping is turned off.
  std::atomic<long> swaps{0};

  // Starts one detached thread that lives until the process exits. `this` has to outlive it, which
  // is why main keeps the swapper static.
  void run() {
    std::thread([this] {
      while (true) {
        // RENAME_EXCHANGE swaps what the two names point to in one step, so a reader always finds
        // one of the two files under `path`, never neither. It needs both names to exist; a failed
        // exchange is not counted.
        if (on && renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0)
          ++swaps;
        // While swapping is off, the thread checks again every millisecond instead of spinning.
        if (!on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }).detach();
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The mode defaults to "drop", and the arguments after it are the extra paths: "acl_window_host
  // swap-race A B" gives the mode "swap-race" and extra {A, B}, while a bare call gives "drop" and
  // an empty extra.
  std::string mode = argc > 1 ? argv[1] : "drop";
  std::vector<std::string> extra(argv + (argc > 1 ? 2 : 1), argv + argc);
  int port = 0;
  // Every mode whose name starts with "guard" gets the server, and its port is printed before the
  // window opens so the test can read it first; all other modes answer port 0.
  if (mode.starts_with("guard")) {
    port = serve_http();
    std::printf("server-port %d\n", port);
    std::fflush(stdout);
  }
  // Static so the detached swapping thread can use it until the process ends.
  static Swapper swapper;
  if (mode == "swap-race") {
    // swap-race needs exactly PATH and OTHER; any other count ends the program with status 2
    // before a window opens.
    if (extra.size() != 2) return 2;
    swapper.path = extra[0];
    swapper.other = extra[1];
    swapper.run();
  }
  shell::AppContext context;
  context.config.product_name = "AclHost";
  context.config.identifier = "com.tovak.marvoquelin.acltest";
  shell::WindowConfig window;
  window.title = "AclHost";
  window.width = 800;
  window.height = 600;
  context.config.windows = {window};
  // The asset protocol's scope is the single pattern "**".
  context.config.security.asset_protocol.scope = {"**"};
  context.package_info.name = "AclHost";
  context.authority = config::make_runtime_authority();
  context.assets = std::make_unique<TestAssets>();

  shell::AppBuilder builder;
  builder.plugin(shell::make_opener_plugin(true));
  builder.plugin(shell::make_dialog_plugin());
  builder.plugin(shell::make_fs_plugin());
  // The commands of the test page. The lambda captures mode, extra and port by value, because it
  // may run after main's locals are gone. It returns true for a command it has answered and false
  // for any other.
  builder.invoke_handler([mode, extra, port](shell::Invoke&& call) {
    // The page asks for its mode once it is running, so by then the window and its web view exist
    // and the menu printer has a view to connect to.
    if (call.command == "mode" && mode == "guard-menu") print_context_menus();
    if (call.command == "download") {
      const auto& args = std::get<nlohmann::json>(call.payload);
      // webkit_web_view_download_uri returns a new download object; only this reference is dropped
      // here. A payload with no "url" starts a download of the empty string.
      g_object_unref(webkit_web_view_download_uri(our_web_view(), args.value("url", "").c_str()));
      call.resolver.resolve(nullptr);
      return true;
    }
    if (call.command == "swap") {
      // A missing "on" turns swapping off. The count is printed only when swapping stops, after
      // the page's 2000 fetches.
      swapper.on = std::get<nlohmann::json>(call.payload).value("on", false);
      if (!swapper.on) std::printf("swaps %ld\n", swapper.swaps.load());
      std::fflush(stdout);
      call.resolver.resolve(nullptr);
      return true;
    }
    // Answers as soon as the posts have been started, before their "world-post" lines print.
    if (call.command == "probe-world") {
      probe_bridge_world();
      call.resolver.resolve(nullptr);
      return true;
    }
    // The three queries are answered as JSON: the mode as a string, the extra paths as an array of
    // strings, the port as a number.
    if (call.command == "mode" || call.command == "extra" || call.command == "port") {
      call.resolver.resolve(call.command == "mode"    ? nlohmann::json(mode)
                            : call.command == "extra" ? nlohmann::json(extra)
                                                      : nlohmann::json(port));
      return true;
    }
    // Any command not handled above is left to the shell.
    if (call.command != "report") return false;
    const auto& args = std::get<nlohmann::json>(call.payload);
    // Prints "what value". `value` is the JSON text the page made, so a missing field prints as an
    // empty string and nothing is encoded twice.
    std::printf("%s %s\n", args.value("what", "").c_str(), args.value("value", "").c_str());
    std::fflush(stdout);
    call.resolver.resolve(nullptr);
    return true;
  });
  // build takes both the builder and the context. On failure the error goes to standard error and
  // the program ends with status 101, which tells it apart from the argument error above.
  auto app = std::move(builder).build(std::move(context));
  if (!app.ok()) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 101;
  }
  app.value()->run(nullptr);
}
