/*
 * Builds and runs the desktop application. AppBuilder collects plugins, a command handler and the
 * menu flag. `build` moves them into a new App, makes the GTK backend unless headless, puts the
 * core plugins ahead of the registered ones and runs each plugin's set-up in that order. The
 * running App is the backend's entry point. Bridge messages are parsed, then passed through the
 * permission gate in `route_call` to a plugin or to the command handler. App-scheme requests are
 * answered from the embedded assets. The event sink and drop hooks share `hooks_mutex_`; both are
 * copied under the lock and called outside it.
 */
#include "shell/app.hpp"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"

namespace shell {

// The default handler returns false for every command, so an unregistered application command is
// answered "Command {name} not found".
AppBuilder::AppBuilder() : handler_([](Invoke&&) { return false; }) {}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  std::string name = plugin->name();
  // The name is read before the pointer is moved. A plugin replacing one of the same name goes to
  // the end of the list, not to the old position.
  std::erase_if(plugins_, [&](const auto& p) { return p->name() == name; });
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = nullptr;  // the previous handler is released before the new one is installed
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::enable_default_menu(bool enable) {
  default_menu_ = enable;
  return *this;
}

marvoquelin::Result<std::unique_ptr<App>, std::string> AppBuilder::build(AppContext context,
                                                                         bool headless) && {
  // App's constructor is private and AppBuilder is its friend, so `new` is used instead of
  // make_unique.
  std::unique_ptr<App> app(new App());
  app->context_ = std::move(context);
  app->handler_ = std::move(handler_);
  app->default_menu_ = default_menu_;
  if (!headless) {
    // On a backend error its text is returned and the half-built App is destroyed.
    auto backend = make_gtk_backend(*app);
    if (!backend.ok()) return marvoquelin::Err{std::move(backend).error()};
    app->backend_ = std::move(backend).value();
  }
  app->plugins_ = make_core_plugins();
  for (auto& plugin : plugins_) app->plugins_.push_back(std::move(plugin));
  // The moved-from null pointers are dropped so the builder keeps no empty entries.
  plugins_.clear();
  for (auto& plugin : app->plugins_) {
    // The first set-up error stops the build, for example "plugin fs: <text>". The App and every
    // plugin already set up are then discarded.
    if (std::optional<std::string> error = plugin->setup(*app)) {
      return marvoquelin::Err{"plugin " + plugin->name() + ": " + *error};
    }
  }
  return app;
}

App::~App() = default;

void App::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  std::erase_if(schemes_, [&](const auto& s) { return s.first == scheme; });
  schemes_.emplace_back(std::move(scheme), std::move(handler));
}

void App::eval_script(std::string_view window_label, std::string js) {
  if (backend_) backend_->eval_script(window_label, std::move(js));
}

void App::run_callback(std::string_view window_label, std::uint64_t id,
                       const nlohmann::json& value) {
  // When run_callback_script yields no script, nothing is sent to the page.
  if (auto script = run_callback_script(id, value)) eval_script(window_label, std::move(*script));
}

void App::emit(const std::string& event, const nlohmann::json& payload, const std::string& target) {
  EventSink sink;
  {
    std::lock_guard lock(hooks_mutex_);
    // The sink is copied under the lock and called outside it. A sink may then call emit or
    // set_event_sink without blocking on `hooks_mutex_`, and a concurrent replacement cannot
    // destroy the function mid-call.
    sink = event_sink_;
  }
  if (sink) sink(event, payload, target);
}

void App::set_event_sink(EventSink sink) {
  std::lock_guard lock(hooks_mutex_);
  event_sink_ = std::move(sink);
}

void App::add_drop_hook(DropHook hook) {
  std::lock_guard lock(hooks_mutex_);
  drop_hooks_.push_back(std::move(hook));
}

void App::run_on_main(std::function<void()> task) {
  if (backend_) {
    backend_->run_on_main(std::move(task));
  } else {
    // Headless: the task runs at once on the calling thread.
    task();
  }
}

void* App::native_window(std::string_view window_label) const {
  return backend_ ? backend_->native_window(window_label) : nullptr;
}

void App::quit() {
  if (backend_) backend_->quit();
}

void App::dispatch(const CallSource& source, const std::string& command, InvokePayload payload,
                   InvokeResolver resolver) {
  // Without an authority in the context, a permission set with no grants is used.
  static const RuntimeAuthority kNoGrants{ResolvedPermissionSet{}};
  const RuntimeAuthority& authority = context_.authority ? *context_.authority : kNoGrants;
  auto plugins = [this, &source](const std::string& name, Invoke&& call) {
    for (auto& plugin : plugins_) {
      if (plugin->name() != name) continue;
      // The command name is copied before `call` is moved, because `handle` takes both. The first
      // plugin with a matching name gets the call; false when none matches.
      std::string cmd = call.command;
      return plugin->handle(cmd, std::move(call), source);
    }
    return false;
  };
  // A handler that throws answers the call with the exception's text; the loop goes on.
  InvokeResolver answer = resolver;
  try {
    route_call(authority, source, Invoke{command, std::move(payload), std::move(resolver), {}},
               plugins, handler_);
  } catch (const std::exception& e) {
    answer.reject(e.what());
  } catch (...) {
    // For a thrown value that is not a std::exception, a generic text naming the command is sent.
    answer.reject("Command " + command + " failed");
  }
}

void App::handle_ipc_message(const CallSource& source, std::string_view message,
                             std::function<void(std::string)> answer) {
  InvokeResolver resolver(
      [answer = std::move(answer)](InvokeResponse response) { answer(ipc_answer(response)); });
  auto call = parse_ipc_message(message);
  if (!call) {
    // A message that does not parse is rejected with the parser's text and never reaches the gate.
    resolver.reject(call.error());
    return;
  }
  dispatch(source, call.value().command, std::move(call.value().payload), std::move(resolver));
}

void App::handle_app_request(const SchemeRequest& request, SchemeResponder respond) {
  if (is_ipc_request(request)) {
    // This check comes before any asset lookup, so such a request never reads the asset set.
    respond(ipc_http_refusal());
    return;
  }

  SchemeResponse response;
  // Without an asset set, every path gets 404.
  if (!context_.assets) {
    response.status = 404;
    respond(std::move(response));
    return;
  }
  CspSettings csp{context_.config.security.csp, context_.config.security.disable_csp_modification};
  std::optional<AppAsset> asset = resolve_app_asset(*context_.assets, request.path, csp);
  if (!asset) {
    response.status = 404;
    respond(std::move(response));
    return;
  }
  response.content_type = asset->mime_type;
  // A policy header is only sent for HTML assets built while a policy is configured.
  if (asset->csp) response.headers.emplace_back("Content-Security-Policy", *asset->csp);
  response.body = std::move(asset->bytes);
  respond(std::move(response));
}

void App::file_drop(const std::vector<std::string>& paths, double x, double y) {
  std::vector<DropHook> hooks;
  {
    std::lock_guard lock(hooks_mutex_);
    // Hooks are copied under the lock and run outside it, so a hook may add another hook. A hook
    // added this way first runs on the next drop.
    hooks = drop_hooks_;
  }
  for (const DropHook& hook : hooks) hook(paths);
  // The payload reads {"paths": [...], "position": {"x": .., "y": ..}}, with an empty target, so
  // it goes to every window.
  emit("file-drop", {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

std::string App::init_script() const {
  std::string script = shell_init_script();
  for (const auto& plugin : plugins_) {
    std::string page_script = plugin->page_script();
    // Plugins with an empty page script add nothing.
    if (!page_script.empty()) script += "\n" + page_script + "\n";
  }
  return script;
}

void App::run(RunCallback callback) {
  if (!backend_) {
    std::fputs("the application has no window backend\n", stderr);
    std::exit(101);
  }
  backend_->run([this, callback](RunEvent event) {
    // The user callback runs first. It sees kReady before the windows exist and kExit before the
    // process ends.
    if (callback) callback(*this, event);
    if (event == RunEvent::kReady) {
      if (std::optional<std::string> error = backend_->create_windows()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
        std::fflush(stderr);
        // _Exit skips static destructors and atexit handlers, which is why stderr is flushed by
        // hand first.
        std::_Exit(101);
      }
    } else if (event == RunEvent::kExit) {
      // Worker and analysis threads may still run: end without static destructors.
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(0);
    }
  });
  std::_Exit(0);  // not reached: the backend's loop ends the process
}

}  // namespace shell
