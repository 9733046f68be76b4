/*
 * Tests the permission set the program resolves and the gate that judges every call against it.
 * Each of the 104 plugin commands is granted to window "main" alone, for local pages, with no
 * scope; nothing is denied and application commands are not gated. judge_call sends a call to a
 * plugin, to the application handler, or refuses it with an ACL error. route_call then answers
 * every call exactly once, with "not found" when no handler takes it.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/permissions.hpp"
#include "shell/acl.hpp"

namespace {

using shell::CallOrigin;
using shell::CallSource;
using shell::GateVerdict;

const CallSource kMainPage{"main", "main", CallOrigin::from_url("app://localhost/index.html")};

// Built afresh for each test from the resolved set, the same input the program uses.
shell::RuntimeAuthority authority() {
  return shell::RuntimeAuthority(config::resolved_permission_set());
}

TEST(PermissionSet, GrantsTheTwelveGroupsToWindowMainOnly) {
  const std::map<std::string, std::vector<std::string>> groups{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        "shell_version"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  };
  // Builds each expected key as "plugin:<group>|<command>"; the group sizes 7, 5, 4, 9, 5, 22, 2,
  // 8, 1, 11, 4 and 26 add up to 104.
  std::set<std::string> expected;
  for (const auto& [plugin, commands] : groups) {
    for (const auto& command : commands) expected.insert("plugin:" + plugin + "|" + command);
  }
  ASSERT_EQ(expected.size(), 104u);

  auto set = config::resolved_permission_set();
  std::set<std::string> granted;
  // Every granted key has exactly one entry, limited to window "main", with no webview list, local
  // pages only and no scope id.
  for (const auto& [key, entries] : set.allowed) {
    granted.insert(key);
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(entries[0].webviews.empty()) << key;
    EXPECT_TRUE(entries[0].local) << key;
    EXPECT_FALSE(entries[0].scope_id.has_value()) << key;
  }
  // Equality both ways: no listed command is missing and no extra key is granted.
  EXPECT_EQ(granted, expected);
  EXPECT_TRUE(set.denied.empty());
  EXPECT_TRUE(set.command_scopes.empty());
  // With app commands ungated, greet, analyze_track and get_waveform pass from any window or
  // origin.
  EXPECT_FALSE(set.gates_app_commands);
}

TEST(PermissionSet, GlobalScopes) {
  auto auth = authority();
  // The fs plugin has a global scope but it allows and denies nothing.
  auto fs = auth.global_scope("fs");
  EXPECT_TRUE(fs.allow.empty());
  EXPECT_TRUE(fs.deny.empty());
  auto opener = auth.global_scope("opener");
  // The opener may open mail, phone and web links only, in this order.
  nlohmann::json expected = nlohmann::json::parse(
      R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_EQ(nlohmann::json(opener.allow), expected);
  EXPECT_TRUE(opener.deny.empty());
  // A plugin with no global scope gives empty lists rather than an error.
  auto none = auth.global_scope("dialog");
  EXPECT_TRUE(none.allow.empty() && none.deny.empty());
}

TEST(Gate, JudgesCallsByKeyWindowAndOrigin) {
  // Same origin but a window labelled "second".
  const CallSource other_window{"second", "second", kMainPage.origin};
  // Labels are compared case-sensitively, so "Main" is not "main".
  const CallSource main_label_case{"Main", "Main", kMainPage.origin};
  // A remote origin fails the local-only rule even from window "main".
  const CallSource remote{"main", "main", CallOrigin::from_url("https://example.com/")};
  // A host that only starts with localhost is not the app origin.
  const CallSource lookalike{"main", "main", CallOrigin::from_url("app://localhost.evil/")};
  struct Case {
    std::string command;
    CallSource source;
    GateVerdict::Route route;
  };
  using R = GateVerdict::Route;
  // Plugin keys must match byte for byte, so a capital D or a trailing space is refused; commands
  // outside the plugin: form always go to the application, even unknown ones.
  const std::vector<Case> cases{
      {"plugin:dialog|open", kMainPage, R::kPlugin},
      {"plugin:event|listen", kMainPage, R::kPlugin},
      {"plugin:event|unlisten", kMainPage, R::kPlugin},
      {"plugin:opener|open_url", kMainPage, R::kPlugin},
      {"plugin:dialog|message", kMainPage, R::kPlugin},
      {"plugin:fs|read_file", kMainPage, R::kPlugin},
      {"plugin:app|version", kMainPage, R::kPlugin},
      {"plugin:app|shell_version", kMainPage, R::kPlugin},
      {"plugin:window|internal_toggle_maximize", kMainPage, R::kPlugin},
      {"plugin:dialog|open", other_window, R::kRefused},
      {"plugin:dialog|open", main_label_case, R::kRefused},
      {"plugin:dialog|open", remote, R::kRefused},
      {"plugin:dialog|open", lookalike, R::kRefused},
      {"plugin:webview|print", kMainPage, R::kRefused},
      {"plugin:fs|write_file", kMainPage, R::kRefused},
      {"plugin:Dialog|open", kMainPage, R::kRefused},
      {"plugin:dialog|open ", kMainPage, R::kRefused},
      {"greet", kMainPage, R::kApplication},
      {"analyze_track", remote, R::kApplication},
      {"get_waveform", other_window, R::kApplication},
      {"no_such_command", kMainPage, R::kApplication},
  };
  auto auth = authority();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.source.window + " " + c.source.origin.url);
    // Judges only; nothing is run and no resolver is involved.
    auto verdict = shell::judge_call(auth, c.command, c.source);
    EXPECT_EQ(verdict.route, c.route);
    if (c.route == R::kRefused) {
      EXPECT_EQ(verdict.error, "Command " + c.command + " not allowed by ACL");
    }
    if (c.route == R::kPlugin) {
      // A plugin verdict splits the key back into plugin and command and carries the matching ACL
      // entry to the handler.
      EXPECT_EQ("plugin:" + verdict.plugin + "|" + verdict.command, c.command);
      ASSERT_EQ(verdict.acl.size(), 1u);
      EXPECT_EQ(verdict.acl[0].windows, std::vector<std::string>{"main"});
    }
  }
}

TEST(Gate, RoutesCallsAndAnswersNotFound) {
  auto auth = authority();
  struct Outcome {
    std::vector<std::string> reached;
    std::vector<shell::InvokeResponse> answers;
  } outcome;
  // Every resolver appends to the same list, so the size check below shows each call was answered
  // once.
  auto make_call = [&](const std::string& command) {
    shell::Invoke call;
    call.command = command;
    call.payload = nlohmann::json::object();
    call.resolver = shell::InvokeResolver(
        [&](shell::InvokeResponse response) { outcome.answers.push_back(response); });
    return call;
  };
  // The dialog plugin has "open" only; the command handler knows "greet" only.
  shell::PluginDispatch plugins = [&](const std::string& plugin, shell::Invoke&& call) {
    // Returning false tells route_call that the plugin did not take the call.
    if (plugin != "dialog" || call.command != "open") return false;
    outcome.reached.push_back(plugin + ":" + call.command);
    EXPECT_EQ(call.acl.size(), 1u);
    call.resolver.resolve(nullptr);
    return true;
  };
  shell::CommandHandler commands = [&](shell::Invoke&& call) {
    if (call.command != "greet") return false;
    outcome.reached.push_back(call.command);
    call.resolver.resolve("hello");
    return true;
  };

  // dialog|save and menu|popup pass the gate but no plugin takes them, so the answer names the
  // bare command; refused keys never reach a handler, and an unknown app command is named in full.
  const std::vector<std::pair<std::string, shell::InvokeResponse>> cases{
      {"plugin:dialog|open", {true, "null"}},
      {"plugin:dialog|save", {false, R"("Command save not found")"}},
      {"plugin:menu|popup", {false, R"("Command popup not found")"}},
      {"plugin:webview|print", {false, R"("Command plugin:webview|print not allowed by ACL")"}},
      {"plugin:fs|write_file", {false, R"("Command plugin:fs|write_file not allowed by ACL")"}},
      {"greet", {true, R"("hello")"}},
      {"shutdown", {false, R"("Command shutdown not found")"}},
  };
  for (const auto& [command, expected] : cases) {
    SCOPED_TRACE(command);
    outcome.answers.clear();
    shell::route_call(auth, kMainPage, make_call(command), plugins, commands);
    // Refused and unfound calls are answered too, each once.
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_EQ(outcome.answers[0].ok, expected.ok);
    EXPECT_EQ(outcome.answers[0].json, expected.json);
  }
  // Only the two calls that a handler takes reach it, in case order.
  EXPECT_EQ(outcome.reached, (std::vector<std::string>{"dialog:open", "greet"}));
}

}  // namespace
