// The GTK 3 + WebKitGTK 4.1 backend: event loop, windows, web views and the menu bar. The guard
// of each door of the web view has a file of its own beside this one (navigation_guard,
// drop_guard, scheme_server, script_bridge, context_menu_guard, download_guard,
// web_process_guard). Only this folder touches GTK and WebKit; WebKit objects are used only on
// the main loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/gtk/context_menu_guard.hpp"
#include "shell/gtk/download_guard.hpp"
#include "shell/gtk/drop_guard.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/menu_bar.hpp"
#include "shell/gtk/navigation_guard.hpp"
#include "shell/gtk/scheme_server.hpp"
#include "shell/gtk/script_bridge.hpp"
#include "shell/gtk/web_process_guard.hpp"

namespace shell {

namespace {

// Owns one WebKit context shared by every view, plus one Window record per created window. Records
// are never removed from windows_, because GTK handlers, the menu callback and the script bridge
// hold raw pointers to them. open_windows_ counts windows not yet destroyed, so the last destroy
// ends gtk_main.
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

  // Per-window record whose address is the user data of its signal handlers and callbacks, so it
  // lives behind a unique_ptr and never moves. The view and window fields become null once the
  // window is destroyed, which is how later calls skip a closed window.
  struct Window {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false;
    DropTarget drops{};
  };

  // Linear search by view pointer; gives nullptr for a view that belongs to no record.
  const Window* window_of_view(WebKitWebView* view) const {
    for (const auto& w : windows_) {
      if (w->view == view) return w.get();
    }
    return nullptr;
  }

  void menu_action(Window& window, MenuRole role);

 private:
  std::optional<std::string> create_window(const WindowConfig& config);
  void make_context();

  App& app_;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  int open_windows_ = 0;
};

// Must run once, before any window is created, since every view is built on context_ and every
// guard registered here covers all of them.
void GtkBackend::make_context() {
  // Ephemeral: the program keeps no cookies, caches or storage on disk.
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new_ephemeral();
  context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  // The context was handed the manager, so this reference is released at once.
  g_object_unref(data_manager);

  // Scheme requests are tagged with the label of the requesting view's window, or an empty label
  // when the view is unknown.
  register_schemes(context_, app_, [this](WebKitWebView* view) {
    const Window* w = window_of_view(view);
    return w ? w->label : std::string();
  });
  guard_downloads(context_);
}

std::optional<std::string> GtkBackend::create_window(const WindowConfig& config) {
  auto w = std::make_unique<Window>();
  w->backend = this;
  w->label = config.label;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // On failure the half-built record is discarded and the message goes back to create_windows.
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
  // The position applies only when both coordinates are set; a lone x or y is ignored.
  if (config.x && config.y) {
    gtk_window_move(win, static_cast<gint>(*config.x), static_cast<gint>(*config.y));
  }
  const Icon& icon = app_.context().default_window_icon;
  if (icon.rgba) {
    // The icon's pixels are wrapped, not copied, as 8-bit RGBA with a row stride of width*4, so a
    // 32x32 icon gives rows of 128 bytes. The null free function leaves the buffer to its owner.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  // Developer tools stay off unless the config sets them explicitly.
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
  // A content manager per view: a script message names no view, its manager does. The caller
  // is the window's page as the view shows it when the message arrives.
  WebKitUserContentManager* content = make_script_bridge(app_, [window = w.get()] {
    const char* uri = window->view ? webkit_web_view_get_uri(window->view) : nullptr;
    return CallSource{window->label, window->label, CallOrigin::from_url(uri ? uri : "")};
  });
  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                   "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(content);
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
  // For example, an 800x600 view under a 30-pixel bar gives a default window size of 800x630.
  gtk_window_set_default_size(win, static_cast<gint>(config.width),
                              static_cast<gint>(config.height) + bar_height);
  // A missing minimum side becomes 0 and a missing maximum side becomes G_MAXINT. The bar height
  // is added only to a configured height. For example, min_width alone gives a minimum of (w, 30)
  // with a 30-pixel bar. An unset max_height stays G_MAXINT, not G_MAXINT plus the bar, which
  // would overflow.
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

  // Attached before load_uri below, so the very first page load is already guarded.
  guard_navigation(w->view);
  guard_context_menu(w->view);
  // Every drop is taken natively, also with drops disabled (then none reaches the page), so
  // that WebKit never navigates to a dropped link.
  w->drops = DropTarget{config.drag_drop_enabled ? &app_ : nullptr, view_widget};
  take_drops(view_widget, &w->drops);
  if (bar) {
    // Makes the bar a drag destination with no targets and no default handling, so its drag
    // signals reach only the handlers that take_drops connects.
    gtk_drag_dest_set(bar, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
    take_drops(bar, &w->drops);
  }
  // Keeps fullscreen in step with the window manager's state, which the fullscreen menu action
  // toggles from. Returning FALSE lets other handlers see the event.
  g_signal_connect(w->window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) {
                     static_cast<Window*>(data)->fullscreen =
                         (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     return FALSE;
                   }),
                   w.get());
  // Nulling both pointers makes eval_script, native_window and the edit actions skip this window
  // from now on. Destroying the last open window ends the main loop.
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
  guard_web_process(w->view, url);
  webkit_web_view_load_uri(w->view, url.c_str());
  if (config.maximized) gtk_window_maximize(win);
  if (config.fullscreen) gtk_window_fullscreen(win);
  // Counted whether or not the window is shown, so a hidden window also keeps the loop running
  // until it is destroyed.
  ++open_windows_;
  if (config.visible) gtk_widget_show_all(w->window);
  // The record is stored only after every callback has taken its address; the unique_ptr keeps
  // that address stable as the vector grows.
  windows_.push_back(std::move(w));
  return std::nullopt;
}

// Configs marked not to be created are skipped. The first failure stops the loop and is returned,
// while the windows already made remain.
std::optional<std::string> GtkBackend::create_windows() {
  make_context();
  for (const WindowConfig& config : app_.context().config.windows) {
    if (!config.create) continue;
    if (auto error = create_window(config)) return error;
  }
  return std::nullopt;
}

// Services, hide-others and none do nothing here, and hide iconifies the window just as minimize
// does. Editing commands are dropped once the window's view is gone.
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
        // The logo wraps the icon's pixels the same way the window icon does, and is built anew
        // for each About dialog.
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
      // Fullscreen is toggled from the state recorded by the window-state handler, while maximize
      // below asks GTK directly.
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
  // The label and script are copied into the task because it runs later on the main loop. An empty
  // label targets every window that still has a view. Results are not collected, since no callback
  // is passed.
  invoke_on_main([this, label = std::string(window_label), js = std::move(js)] {
    for (const auto& w : windows_) {
      if (w->view && (label.empty() || w->label == label)) {
        webkit_web_view_evaluate_javascript(w->view, js.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      }
    }
  });
}

// Returns the GtkWidget of the first window with that label, or nullptr for an unknown label or a
// destroyed window.
void* GtkBackend::native_window(std::string_view window_label) const {
  for (const auto& w : windows_) {
    if (w->label == window_label) return w->window;
  }
  return nullptr;
}

void GtkBackend::run(const std::function<void(RunEvent)>& on_event) {
  // The handler is copied to the heap for the idle source, which calls it once with kReady after
  // gtk_main starts, then frees it through the destroy notify.
  auto* ready = new std::function<void(RunEvent)>(on_event);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void(RunEvent)>*>(data))(RunEvent::kReady);
        return G_SOURCE_REMOVE;
      },
      ready, [](gpointer data) { delete static_cast<std::function<void(RunEvent)>*>(data); });
  gtk_main();
  // Reached when gtk_main returns, either after quit or after the last window closes. The two
  // events are sent in order, and then _Exit ends the process without running atexit handlers or
  // static destructors.
  on_event(RunEvent::kExitRequested);
  on_event(RunEvent::kExit);
  std::_Exit(0);
}

}  // namespace

marvoquelin::Result<std::unique_ptr<Backend>, std::string> make_gtk_backend(App& app) {
  // gtk_init_check fails when no display can be opened; the failure is reported as an error
  // instead of aborting the process.
  if (!gtk_init_check(nullptr, nullptr)) {
    return marvoquelin::Err{std::string("cannot open a display")};
  }
  return std::unique_ptr<Backend>(new GtkBackend(app));
}

}  // namespace shell
