/*
 * Decides for each invoke whether it is refused, sent to a plugin or sent to the application's
 * commands, using a resolved permission set of deny and allow entries keyed by command. judge_call
 * applies the gate and splits plugin commands; route_call acts on that verdict through the
 * resolver, the plugin dispatch or the command handler. The matching entries travel with the call
 * as its acl.
 */
#include "shell/acl.hpp"

#include <utility>

#include "shell/dispatch.hpp"
#include "shell/scheme.hpp"
#include "shell/scope.hpp"

namespace shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Labels and remote URLs are matched as plain globs: case-sensitive, "*" crossing "/".
bool glob_matches(const std::string& pattern, std::string_view text) {
  return GlobPattern(pattern).matches(text, GlobOptions{});
}

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& pattern : patterns) {
    if (glob_matches(pattern, text)) return true;
  }
  return false;
}

bool entry_matches(const CommandEntry& entry, const CallSource& source) {
  // A local entry fits only local origins; a remote entry needs a non-local origin whose URL
  // matches its pattern. After that, either a webview label or a window label must match.
  bool origin_fits = entry.local ? source.origin.local
                                 : !source.origin.local &&
                                       glob_matches(entry.remote_url_pattern, source.origin.url);
  if (!origin_fits) return false;
  return any_glob_matches(entry.webviews, source.webview) ||
         any_glob_matches(entry.windows, source.window);
}

std::vector<CommandEntry> matching_entries(const std::vector<CommandEntry>& entries,
                                           const CallSource& source) {
  std::vector<CommandEntry> out;
  for (const auto& entry : entries) {
    if (entry_matches(entry, source)) out.push_back(entry);
  }
  return out;
}

}  // namespace

CallOrigin CallOrigin::from_url(std::string_view url) {
  // Local means the URL starts with kPageOrigin and then either ends or continues with '/', so a
  // URL that only extends the origin text with other characters counts as remote.
  bool local = url.substr(0, kPageOrigin.size()) == kPageOrigin &&
               (url.size() == kPageOrigin.size() || url[kPageOrigin.size()] == '/');
  return CallOrigin{local, std::string(url)};
}

RuntimeAuthority::RuntimeAuthority(ResolvedPermissionSet set) : set_(std::move(set)) {}

std::optional<std::vector<CommandEntry>> RuntimeAuthority::resolve_access(
    std::string_view key, const CallSource& source) const {
  std::string key_text(key);
  if (auto denied = set_.denied.find(key_text); denied != set_.denied.end()) {
    // Any matching deny entry wins, even when allow entries would match too.
    if (!matching_entries(denied->second, source).empty()) return std::nullopt;
  }
  auto allowed = set_.allowed.find(key_text);
  if (allowed == set_.allowed.end()) return std::nullopt;
  auto entries = matching_entries(allowed->second, source);
  if (entries.empty()) return std::nullopt;
  // Only allow entries matching this source are returned; an empty list is reported as no access.
  return entries;
}

ScopeEntries RuntimeAuthority::global_scope(std::string_view plugin) const {
  auto found = set_.global_scopes.find(std::string(plugin));
  // A plugin without global scopes gets an empty set.
  return found == set_.global_scopes.end() ? ScopeEntries{} : found->second;
}

std::optional<ScopeEntries> RuntimeAuthority::command_scope(std::uint64_t id) const {
  auto found = set_.command_scopes.find(id);
  if (found == set_.command_scopes.end()) return std::nullopt;
  return found->second;
}

GateVerdict judge_call(const RuntimeAuthority& authority, std::string_view command,
                       const CallSource& source) {
  GateVerdict verdict;
  bool plugin_call = command.substr(0, kPluginPrefix.size()) == kPluginPrefix;
  // Application commands bypass the ACL unless gates_app_commands is set; such calls carry an
  // empty acl.
  if (!plugin_call && !authority.set().gates_app_commands) {
    verdict.route = GateVerdict::Route::kApplication;
    return verdict;
  }
  auto entries = authority.resolve_access(command, source);
  if (!entries) {
    verdict.route = GateVerdict::Route::kRefused;
    verdict.error = "Command " + std::string(command) + " not allowed by ACL";
    return verdict;
  }
  if (!plugin_call) {
    verdict.route = GateVerdict::Route::kApplication;
    verdict.acl = std::move(*entries);
    return verdict;
  }
  std::string_view rest = command.substr(kPluginPrefix.size());
  size_t bar = rest.find('|');
  verdict.route = GateVerdict::Route::kPlugin;
  // Example: "plugin:fs|read" gives plugin "fs" and command "read"; without a '|' the whole rest
  // is the plugin and the command is empty.
  verdict.plugin = std::string(rest.substr(0, bar));
  verdict.command =
      bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
  verdict.acl = std::move(*entries);
  return verdict;
}

void route_call(const RuntimeAuthority& authority, const CallSource& source, Invoke&& call,
                const PluginDispatch& plugins, const CommandHandler& commands) {
  GateVerdict verdict = judge_call(authority, call.command, source);
  // A copy of the resolver answers "not found" when a handler declines the call.
  InvokeResolver resolver = call.resolver;
  switch (verdict.route) {
    case GateVerdict::Route::kRefused:
      resolver.reject(verdict.error);
      return;
    case GateVerdict::Route::kPlugin: {
      call.command = verdict.command;
      call.acl = std::move(verdict.acl);
      // A missing dispatcher and one that returns false both reject with command_not_found of the
      // stripped command name.
      if (!plugins || !plugins(verdict.plugin, std::move(call))) {
        resolver.reject(command_not_found(verdict.command));
      }
      return;
    }
    case GateVerdict::Route::kApplication:
      call.acl = std::move(verdict.acl);
      dispatch_command(commands, std::move(call));
      return;
  }
}

}  // namespace shell
