#pragma once

// The resolved permission set, the runtime permission authority built from it, and the gate
// that every script-bridge call passes.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"

namespace shell {

// Where a call comes from: the page served on the app scheme is local, anything else remote.
struct CallOrigin {
  bool local = true;
  std::string url;

  // Local for "app://localhost" and every URL below it.
  static CallOrigin from_url(std::string_view url);
};

// The caller of one script-bridge call.
struct CallSource {
  std::string window;
  std::string webview;
  CallOrigin origin;
};

// Allowed and denied scope entries; each entry is a JSON value (null, boolean, number,
// string, list or map).
struct ScopeEntries {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// Granted command entries use the record that the call carries to its plugin.
using CommandEntry = ResolvedCommand;

struct ResolvedPermissionSet {
  // Command key ("plugin:" name "|" command) to its entries; keys compare byte for byte.
  std::map<std::string, std::vector<CommandEntry>> allowed;
  std::map<std::string, std::vector<CommandEntry>> denied;
  std::map<std::uint64_t, ScopeEntries> command_scopes;
  std::map<std::string, ScopeEntries> global_scopes;
  // Whether the gate also covers the application's own commands.
  bool gates_app_commands = false;
};

class RuntimeAuthority {
 public:
  explicit RuntimeAuthority(ResolvedPermissionSet set);

  // The granted entries matching a call of `key` from `source`, in list order; nothing when
  // the call is not granted (also when a denied entry matches).
  std::optional<std::vector<CommandEntry>> resolve_access(std::string_view key,
                                                          const CallSource& source) const;

  // Two empty lists for a plugin without a global scope.
  ScopeEntries global_scope(std::string_view plugin) const;
  // Nothing for an unknown scope number.
  std::optional<ScopeEntries> command_scope(std::uint64_t id) const;

  const ResolvedPermissionSet& set() const { return set_; }

 private:
  ResolvedPermissionSet set_;
};

// What the gate decided for one call.
struct GateVerdict {
  enum class Route { kRefused, kPlugin, kApplication };
  Route route = Route::kApplication;
  std::string error;    // kRefused: the answer to the page
  std::string plugin;   // kPlugin: the plugin's name
  std::string command;  // kPlugin: the bare command name
  std::vector<CommandEntry> acl;
};

GateVerdict judge_call(const RuntimeAuthority& authority, std::string_view command,
                       const CallSource& source);

// Hands a granted plugin call (command already bare) to the named plugin; false when the
// plugin does not exist or lacks the command.
using PluginDispatch = std::function<bool(const std::string& plugin, Invoke&& call)>;

// Judges `call` and sends it on: refused plugin calls are rejected with the gate's text,
// granted ones go to `plugins` under the bare command name (answered "Command {name} not
// found" when no plugin takes them), every other call goes to `commands` (answered "Command
// {name} not found" when it returns false).
void route_call(const RuntimeAuthority& authority, const CallSource& source, Invoke&& call,
                const PluginDispatch& plugins, const CommandHandler& commands);

}  // namespace shell
