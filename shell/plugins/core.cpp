// The shell's core plugins: event, app and the local-file URL scheme. The other core
// namespaces of the permission set (path, window, webview, resources, image, menu) have no
// plugin here, so their granted commands are answered "Command {name} not found".

#include <thread>

#include "shell/app.hpp"
#include "shell/local_file.hpp"
#include "shell/plugin.hpp"
#include "shell/plugins/args.hpp"
#include "shell/plugins/event.hpp"
#include "shell/plugins/scopes.hpp"

namespace shell {

namespace {

constexpr const char* kLocalFileScheme = "asset";

// name, version and identifier of the application.
class AppInfoPlugin final : public Plugin {
 public:
  std::string name() const override { return "app"; }

  std::optional<std::string> setup(App& app) override {
    app_ = &app;
    return std::nullopt;
  }

  bool handle(std::string_view cmd, Invoke&& invoke, const CallSource&) override {
    const AppContext& context = app_->context();
    if (cmd == "name") {
      invoke.resolver.resolve(context.package_info.name);
    } else if (cmd == "version") {
      invoke.resolver.resolve(context.package_info.version.to_string());
    } else if (cmd == "identifier") {
      invoke.resolver.resolve(context.config.identifier);
    } else {
      return false;
    }
    return true;
  }

 private:
  App* app_ = nullptr;
};

// Serves "asset://localhost/<percent-encoded path>" within the local-file scope, which it
// builds from the configuration and widens with every dropped path.
class LocalFilePlugin final : public Plugin {
 public:
  std::string name() const override { return "local-file"; }

  std::optional<std::string> setup(App& app) override {
    AppScopes scopes = reset_app_scopes(app, app.context().config.security.asset_protocol.scope);
    std::shared_ptr<PathScope> scope = scopes.local_file;
    bool registered = false;
    for (const auto& [scheme, handler] : app.uri_schemes())
      registered |= scheme == kLocalFileScheme;
    if (!registered) {
      app.register_uri_scheme(kLocalFileScheme, [scope](const SchemeRequest& request,
                                                        SchemeResponder respond) {
        // Judging and opening touch the file system, which may be slow: off the main loop. The
        // answer carries the opened file, which WebKit then reads piece by piece.
        std::thread([scope, request, respond = std::move(respond)] {
          std::string range = request.header("Range");
          respond(serve_local_file(*scope, {uri_host(request.uri), request.path, range}));
        }).detach();
      });
    }
    app.add_drop_hook(
        [scope](const std::vector<std::string>& paths) { allow_dropped_paths(*scope, paths); });
    return std::nullopt;
  }

  bool handle(std::string_view, Invoke&&, const CallSource&) override { return false; }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(make_event_plugin());
  plugins.push_back(std::make_unique<AppInfoPlugin>());
  plugins.push_back(std::make_unique<LocalFilePlugin>());
  return plugins;
}

}  // namespace shell
