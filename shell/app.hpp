#pragma once

// The application builder and the running application.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"
#include "shell/scheme.hpp"

namespace shell {

class App;

enum class RunEvent { kReady, kExitRequested, kExit };
using RunCallback = std::function<void(App&, RunEvent)>;

// Receives every event emitted through App::emit (the event plugin installs one). `target` is
// the window label for emit_to, or empty for every window.
using EventSink = std::function<void(const std::string& event, const nlohmann::json& payload,
                                     const std::string& target)>;
// Called on the main loop with the paths dropped on a window, before "file-drop" is emitted.
using DropHook = std::function<void(const std::vector<std::string>& paths)>;

// The native half of the application (windows, web views, event loop). The GTK backend in
// shell/gtk implements it; tests of the routing use none.
class Backend {
 public:
  virtual ~Backend() = default;
  // Creates every configured window marked for creation; an error text on failure.
  virtual std::optional<std::string> create_windows() = 0;
  virtual void eval_script(std::string_view window_label, std::string js) = 0;
  virtual void run_on_main(std::function<void()> task) = 0;
  virtual void* native_window(std::string_view window_label) const = 0;
  [[noreturn]] virtual void run(const std::function<void(RunEvent)>& on_event) = 0;
  virtual void quit() = 0;
};

class AppBuilder {
 public:
  AppBuilder();

  // Appends a plugin; a plugin of the same name already in the list is removed first.
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  // Replaces the command handler (the default recognises no command).
  AppBuilder& invoke_handler(CommandHandler handler);
  // Whether the default application menu is built (on by default).
  AppBuilder& enable_default_menu(bool enable);

  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  bool default_menu_enabled() const { return default_menu_; }

  // Builds the application: runtime, menu, core plugins, then the registered plugins' set-up
  // in list order. With `headless` no native backend is made (tests of the routing).
  marvoquelin::Result<std::unique_ptr<App>, std::string> build(AppContext context,
                                                               bool headless = false) &&;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  bool default_menu_ = true;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }

  // --- for plugins -----------------------------------------------------------------------
  // Registers a URI scheme for every web view; only during set-up (before windows exist).
  void register_uri_scheme(std::string scheme, SchemeHandler handler);
  // Evaluates `js` in the window's page, on the main loop. Any thread.
  void eval_script(std::string_view window_label, std::string js);
  // Calls window.__SHELL__.runCallback(id, value) in the window's page; not for a value nested
  // deeper than kMaxJsonDepth. Any thread.
  void run_callback(std::string_view window_label, std::uint64_t id, const nlohmann::json& value);
  // Emits an event to the page(s) through the event sink. Any thread.
  void emit(const std::string& event, const nlohmann::json& payload,
            const std::string& target = {});
  void set_event_sink(EventSink sink);
  void add_drop_hook(DropHook hook);
  // Runs `task` on the main loop. Any thread.
  void run_on_main(std::function<void()> task);
  // The GtkWindow* of a window, or nullptr.
  void* native_window(std::string_view window_label) const;
  void quit();

  // --- for the backend -------------------------------------------------------------------
  // Routes one script-bridge call (see plugin.hpp); answers through `resolver`.
  void dispatch(const CallSource& source, const std::string& command, InvokePayload payload,
                InvokeResolver resolver);
  // Answers one script-bridge message (shell/bridge.hpp) from `source`: refuses it when it is
  // too long, malformed or its payload nested too deeply, and routes its call otherwise.
  // `answer` gets the answer text exactly once, on any thread.
  void handle_ipc_message(const CallSource& source, std::string_view message,
                          std::function<void(std::string)> answer);
  // Answers a request of the app scheme: a page file with its policy; a request to the old
  // script-bridge path is refused unread.
  void handle_app_request(const SchemeRequest& request, SchemeResponder respond);
  // Paths dropped on a window at (x, y): drop hooks, then the "file-drop" event.
  void file_drop(const std::vector<std::string>& paths, double x, double y);
  // window.__SHELL__ and every plugin's page script, in plugin order.
  std::string init_script() const;
  const std::vector<std::pair<std::string, SchemeHandler>>& uri_schemes() const { return schemes_; }
  bool default_menu_enabled() const { return default_menu_; }

  // Enters the event loop on the calling (main) thread; creates the windows when it is ready.
  // Never returns: the process ends with status 0 when the loop ends, 101 when a window
  // cannot be created.
  [[noreturn]] void run(RunCallback callback);

 private:
  friend class AppBuilder;
  App() = default;

  AppContext context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;  // core plugins first
  CommandHandler handler_;
  bool default_menu_ = true;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  std::unique_ptr<Backend> backend_;
  mutable std::mutex hooks_mutex_;
  EventSink event_sink_;
  std::vector<DropHook> drop_hooks_;
};

// The GTK backend (shell/gtk/backend.cpp).
marvoquelin::Result<std::unique_ptr<Backend>, std::string> make_gtk_backend(App& app);

}  // namespace shell
