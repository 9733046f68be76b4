#include "shell/gtk/web_process_guard.hpp"

namespace shell {

namespace {

struct Reload {
  WebKitWebView* view;
  std::string url;
};

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  // The program itself never ends a web process; one that ends by the API is left alone.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Loaded from the main loop's next turn, outside WebKit's own handling of the end.
  auto* reload = new Reload{WEBKIT_WEB_VIEW(g_object_ref(view)),
                            *static_cast<const std::string*>(data)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer pending) -> gboolean {
        auto* r = static_cast<Reload*>(pending);
        webkit_web_view_load_uri(r->view, r->url.c_str());
        return G_SOURCE_REMOVE;
      },
      reload,
      [](gpointer pending) {
        auto* r = static_cast<Reload*>(pending);
        g_object_unref(r->view);
        delete r;
      });
}

}  // namespace

void guard_web_process(WebKitWebView* view, const std::string& page_url) {
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
      new std::string(page_url),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
      static_cast<GConnectFlags>(0));
}

}  // namespace shell
