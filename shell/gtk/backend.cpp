// The GTK 3 + WebKitGTK 4.1 backend: event loop, windows, web views, URI schemes, the menu bar
// and file drops. Only this folder touches GTK and WebKit; WebKit objects are used only on the
// main loop.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/menu_bar.hpp"

namespace shell {

namespace {

// Runs a task on the main loop (at once when called there).
void invoke_on_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(
      reply, static_cast<guint>(response.status),
      soup_status_get_phrase(static_cast<guint>(response.status)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  }
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  std::uint8_t buffer[16384];
  while (true) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), buffer, buffer + n);
  }
  g_object_unref(stream);
  return body;
}

class GtkBackend;

// Where the drops on a window go: the application (none when the window takes no drops) and
// the web view, in whose coordinates drop positions are given.
struct DropTarget {
  App* app = nullptr;
  GtkWidget* view = nullptr;
};

struct SchemeBinding {
  GtkBackend* backend;
  SchemeHandler handler;
  bool app_scheme;  // serves our page and the script bridge
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(App& app) : app_(app) {}

  std::optional<std::string> create_windows() override;
  void eval_script(std::string_view window_label, std::string js) override;
  void run_on_main(std::function<void()> task) override { invoke_on_main(std::move(task)); }
  void* native_window(std::string_view window_label) const override;
  [[noreturn]] void run(const std::function<void(RunEvent)>& on_event) override;
  void quit() override {
    invoke_on_main([] { gtk_main_quit(); });
  }

  struct Window {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false;
    DropTarget drops{};
  };

  const Window* window_of_view(WebKitWebView* view) const {
    for (const auto& w : windows_) {
      if (w->view == view) return w.get();
    }
    return nullptr;
  }

  void serve(const SchemeBinding& binding, WebKitURISchemeRequest* request);
  void menu_action(Window& window, MenuRole role);

 private:
  std::optional<std::string> create_window(const WindowConfig& config);
  void make_context();

  App& app_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  int open_windows_ = 0;
};

void GtkBackend::serve(const SchemeBinding& binding, WebKitURISchemeRequest* request) {
  SchemeRequest req;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path ? path : "/";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<SchemeRequest*>(data)->headers.emplace_back(name, value);
        },
        &req);
  }
  // Only a script-bridge call needs its body, and WebKit is asked only for a body that the page
  // marked as plain bytes: asking for one that holds a Blob crashes inside WebKit.
  if (binding.app_scheme && req.method == "POST" && is_ipc_request(req)) {
    if (has_plain_body(req)) {
      req.body = read_body(request);
    } else {
      req.body_unread = true;
    }
  }
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    if (const Window* w = window_of_view(view)) {
      req.window_label = w->label;
      req.webview_label = w->label;
    }
    if (const char* uri = webkit_web_view_get_uri(view)) req.page_url = uri;
  }
  g_object_ref(request);
  auto responder = [request](SchemeResponse response) {
    auto shared = std::make_shared<SchemeResponse>(std::move(response));
    invoke_on_main([request, shared] {
      finish_request(request, *shared);
      g_object_unref(request);
    });
  };
  binding.handler(req, responder);
}

void GtkBackend::make_context() {
  // Ephemeral: the program keeps no cookies, caches or storage on disk.
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new_ephemeral();
  context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);

  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  schemes.emplace_back("app", [this](const SchemeRequest& request, SchemeResponder respond) {
    app_.handle_app_request(request, std::move(respond));
  });
  for (const auto& scheme : app_.uri_schemes()) {
    if (scheme.first != "app") schemes.push_back(scheme);
  }
  for (auto& [name, handler] : schemes) {
    // Lives as long as the context.
    auto* binding = new SchemeBinding{this, std::move(handler), name == "app"};
    webkit_web_context_register_uri_scheme(
        context_, name.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          auto* b = static_cast<SchemeBinding*>(data);
          b->backend->serve(*b, request);
        },
        binding, [](gpointer data) { delete static_cast<SchemeBinding*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }

  content_ = webkit_user_content_manager_new();
  // The bridge serves our page alone: no other document gets it, should one ever show.
  const std::string page_documents = std::string(kPageOrigin) + "/*";
  const gchar* const allow_list[] = {page_documents.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(app_.init_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

// The window shows our page and nothing else: a navigation to any other document is refused,
// and so is every form submission and every new window (the link opener's page script hands
// links that open outside to the system). A refused navigation leaves the page as it is.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  bool allowed = true;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      allowed = kind != WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED &&
                kind != WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED && uri &&
                CallOrigin::from_url(uri).local;
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      allowed = false;
      break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_response_get_uri(
          webkit_response_policy_decision_get_response(response_decision));
      allowed = !webkit_response_policy_decision_is_main_frame_main_resource(response_decision) ||
                (uri && CallOrigin::from_url(uri).local);
      break;
    }
    default:
      break;
  }
  if (allowed) return FALSE;  // WebKit's own decision
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// File drops: the page's own drop event carries no paths, so the native side takes every drop
// on the web view and on the menu bar. Local files reach the page as the file-drop event; any
// other drop (a link, a URL, text) is refused before WebKit sees it, so it never navigates.
bool offers_uri_list(GdkDragContext* ctx) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  gdk_drag_status(ctx, offers_uri_list(ctx) ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0),
                  time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (offers_uri_list(ctx)) {
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  } else {
    gtk_drag_finish(ctx, FALSE, FALSE, time);
  }
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* target = static_cast<DropTarget*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  bool delivered = target->app && !paths.empty();
  gtk_drag_finish(ctx, delivered, FALSE, time);
  if (!delivered) return;
  gint view_x = x, view_y = y;
  if (widget != target->view) {
    gtk_widget_translate_coordinates(widget, target->view, x, y, &view_x, &view_y);
  }
  target->app->file_drop(paths, view_x, view_y);
}

void take_drops(GtkWidget* widget, DropTarget* target) {
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), target);
}

std::optional<std::string> GtkBackend::create_window(const WindowConfig& config) {
  auto w = std::make_unique<Window>();
  w->backend = this;
  w->label = config.label;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!w->window) return "cannot create window " + config.label;
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, config.title.c_str());
  GtkWidget* bar = nullptr;
  if (app_.default_menu_enabled()) {
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(win, accel);
    bar = build_menu_bar(
        default_menu(app_.context().config.product_name), accel,
        [window = w.get()](MenuRole role) { window->backend->menu_action(*window, role); });
    g_object_unref(accel);
  }
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_deletable(win, config.closable);
  gtk_window_set_accept_focus(win, config.focusable);
  gtk_window_set_focus_on_map(win, config.focus);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
  gtk_window_set_keep_above(win, config.always_on_top);
  gtk_window_set_keep_below(win, config.always_on_bottom);
  if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (config.x && config.y) {
    gtk_window_move(win, static_cast<gint>(*config.x), static_cast<gint>(*config.y));
  }
  const Icon& icon = app_.context().default_window_icon;
  if (icon.rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The page is a few panels and one small canvas: drawn on the CPU it shows sooner and costs
  // less than through GL, whose first frames wait for shaders to compile (over a second with a
  // software GL) and whose process takes more memory.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  // The page's audio context must start without a user gesture.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                   "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  if (!view_widget) return "cannot create the web view of window " + config.label;
  w->view = WEBKIT_WEB_VIEW(view_widget);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (bar) gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view_widget, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  // The configured sizes are the web view's: the window grows by the menu bar above it
  // (measured in place, with its style and its items shown).
  gint bar_height = 0;
  if (bar) {
    gtk_widget_show_all(bar);
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
  }
  gtk_window_set_default_size(win, static_cast<gint>(config.width),
                              static_cast<gint>(config.height) + bar_height);
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_width || config.min_height) {
      geometry.min_width = static_cast<gint>(config.min_width.value_or(0));
      geometry.min_height = static_cast<gint>(config.min_height.value_or(0)) + bar_height;
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      geometry.max_width = static_cast<gint>(config.max_width.value_or(G_MAXINT));
      geometry.max_height =
          config.max_height ? static_cast<gint>(*config.max_height) + bar_height : G_MAXINT;
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }

  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // The page's print function is a call that the gate refuses; nothing else prints either.
  g_signal_connect(
      view_widget, "print",
      G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean { return TRUE; }),
      nullptr);
  // Every drop is taken natively, also with drops disabled (then none reaches the page), so
  // that WebKit never navigates to a dropped link.
  w->drops = DropTarget{config.drag_drop_enabled ? &app_ : nullptr, view_widget};
  take_drops(view_widget, &w->drops);
  if (bar) {
    gtk_drag_dest_set(bar, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
    take_drops(bar, &w->drops);
  }
  g_signal_connect(w->window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) {
                     static_cast<Window*>(data)->fullscreen =
                         (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     return FALSE;
                   }),
                   w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* window = static_cast<Window*>(data);
                     window->view = nullptr;
                     window->window = nullptr;
                     if (--window->backend->open_windows_ == 0) gtk_main_quit();
                   }),
                   w.get());

  std::string url = config.url;
  if (url.find("://") == std::string::npos) {
    url = "app://localhost/" + (url.starts_with("/") ? url.substr(1) : url);
  }
  webkit_web_view_load_uri(w->view, url.c_str());
  if (config.maximized) gtk_window_maximize(win);
  if (config.fullscreen) gtk_window_fullscreen(win);
  ++open_windows_;
  if (config.visible) gtk_widget_show_all(w->window);
  windows_.push_back(std::move(w));
  return std::nullopt;
}

std::optional<std::string> GtkBackend::create_windows() {
  make_context();
  for (const WindowConfig& config : app_.context().config.windows) {
    if (!config.create) continue;
    if (auto error = create_window(config)) return error;
  }
  return std::nullopt;
}

void GtkBackend::menu_action(Window& window, MenuRole role) {
  GtkWindow* win = GTK_WINDOW(window.window);
  auto edit = [&](const char* command) {
    if (window.view) webkit_web_view_execute_editing_command(window.view, command);
  };
  switch (role) {
    case MenuRole::kAbout: {
      const AppContext& ctx = app_.context();
      std::string version = ctx.package_info.version.to_string();
      const Icon& icon = ctx.default_window_icon;
      GdkPixbuf* logo = nullptr;
      if (icon.rgba) {
        logo = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                        static_cast<int>(icon.width), static_cast<int>(icon.height),
                                        static_cast<int>(icon.width * 4), nullptr, nullptr);
      }
      gtk_show_about_dialog(win, "program-name", ctx.package_info.name.c_str(), "version",
                            version.c_str(), "comments", ctx.package_info.description.c_str(),
                            "logo", logo, "title", ("About " + ctx.package_info.name).c_str(),
                            nullptr);
      if (logo) g_object_unref(logo);
      break;
    }
    case MenuRole::kServices:
    case MenuRole::kHideOthers:
    case MenuRole::kNone:
      break;
    case MenuRole::kHide:
    case MenuRole::kMinimize:
      gtk_window_iconify(win);
      break;
    case MenuRole::kQuit:
      gtk_main_quit();
      break;
    case MenuRole::kCloseWindow:
      gtk_window_close(win);
      break;
    case MenuRole::kUndo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case MenuRole::kRedo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case MenuRole::kCut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case MenuRole::kCopy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case MenuRole::kPaste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case MenuRole::kSelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case MenuRole::kFullscreen:
      if (window.fullscreen) {
        gtk_window_unfullscreen(win);
      } else {
        gtk_window_fullscreen(win);
      }
      break;
    case MenuRole::kMaximize:
      if (gtk_window_is_maximized(win)) {
        gtk_window_unmaximize(win);
      } else {
        gtk_window_maximize(win);
      }
      break;
  }
}

void GtkBackend::eval_script(std::string_view window_label, std::string js) {
  invoke_on_main([this, label = std::string(window_label), js = std::move(js)] {
    for (const auto& w : windows_) {
      if (w->view && (label.empty() || w->label == label)) {
        webkit_web_view_evaluate_javascript(w->view, js.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      }
    }
  });
}

void* GtkBackend::native_window(std::string_view window_label) const {
  for (const auto& w : windows_) {
    if (w->label == window_label) return w->window;
  }
  return nullptr;
}

void GtkBackend::run(const std::function<void(RunEvent)>& on_event) {
  auto* ready = new std::function<void(RunEvent)>(on_event);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void(RunEvent)>*>(data))(RunEvent::kReady);
        return G_SOURCE_REMOVE;
      },
      ready, [](gpointer data) { delete static_cast<std::function<void(RunEvent)>*>(data); });
  gtk_main();
  on_event(RunEvent::kExitRequested);
  on_event(RunEvent::kExit);
  std::_Exit(0);
}

}  // namespace

marvoquelin::Result<std::unique_ptr<Backend>, std::string> make_gtk_backend(App& app) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return marvoquelin::Err{std::string("cannot open a display")};
  }
  return std::unique_ptr<Backend>(new GtkBackend(app));
}

}  // namespace shell
