#pragma once

// The plugin interface of the shell.
//
// How the bridge routes a call (shell/bridge.* parses it, shell/app.cpp routes it):
//   1. The page posts one message, the envelope of command, content type and payload, to
//      WebKit's script message handler. The bridge reads the command name and the payload (JSON
//      object, or raw bytes for other content types) into a shell::Invoke whose resolver sends
//      the answer back through the main loop.
//   2. A name that does not begin with "plugin:" goes to the application's command handler
//      (the program's own commands are exempt from the gate). If the handler returns false the
//      call is answered "Command <name> not found".
//   3. App::dispatch hands every call to the gate hook, shell::route_call (shell/acl.hpp), with
//      the context's RuntimeAuthority and the call's CallSource (window and web view labels,
//      origin from the calling page's URL). A name "plugin:<plugin>|<cmd>" that the authority
//      does not grant is answered at once with "Command <key> not allowed by ACL" and no
//      plugin code runs (with no authority in the context every plugin call is refused).
//   4. A granted call goes, with Invoke::command set to the bare "<cmd>" and Invoke::acl to
//      the matched entries, to the plugin named <plugin> (core plugins first, then the
//      registered ones) as handle("<cmd>", invoke, source). If no plugin has that name, or
//      handle returns false, the call is answered "Command <cmd> not found".
// A key without "|" is treated as an unknown plugin command after the gate.
// Plugins answer through invoke.resolver, once, from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"

namespace shell {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The plugin's name, the <plugin> part of "plugin:<plugin>|<cmd>".
  virtual std::string name() const = 0;

  // Script injected into every page at document start, after window.__SHELL__ exists; empty
  // for none.
  virtual std::string page_script() const { return {}; }

  // Called once while the application is built, on the main thread, before any window or web
  // view exists (register URI schemes, hooks and state here). An error ends start-up.
  virtual std::optional<std::string> setup(App& app) {
    (void)app;
    return std::nullopt;
  }

  // Handles the bare command `cmd`. Returns false when the plugin has no such command (the
  // shell then answers "Command <cmd> not found"); true when it answered or will answer.
  // Called on the main loop; long work belongs on the runtime's workers.
  virtual bool handle(std::string_view cmd, Invoke&& invoke, const CallSource& source) = 0;
};

// The shell's core plugins (path, event, window, webview, app, resources, image, menu, and the
// local-file scheme), added before the registered plugins on build (shell/plugins/core.cpp).
std::vector<std::unique_ptr<Plugin>> make_core_plugins();

}  // namespace shell
