/*
 * Produces the permission set that the shell checks plugin commands against. A fixed table of
 * granted commands per plugin is expanded into keys of the form "plugin:<plugin>|<command>". Each
 * key maps to one entry that allows window "main" for the local page. Global scopes are added for
 * fs and opener, and gating of the application's own commands is turned off. The set is rebuilt on
 * every call, and nothing in it is denied.
 */
#include "config/permissions.hpp"

#include <array>
#include <initializer_list>

namespace config {

namespace {

// One plugin's granted commands. The string_views point at string literals, which live for the
// whole program.
struct Group {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// The table is built on first use in a function-local static, so later calls return the same
// array. If fewer than 12 groups were listed, the remaining elements would have no commands and
// would add no keys.
const std::array<Group, 12>& granted_groups() {
  static const std::array<Group, 12> groups{{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        kShellVersionCommand}},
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
  }};
  return groups;
}

// Each pattern becomes one allow entry {"url", pattern} in the opener plugin's global scope.
constexpr std::array<std::string_view, 4> kOpenerUrls{"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

shell::ResolvedPermissionSet resolved_permission_set() {
  shell::ResolvedPermissionSet set;
  shell::CommandEntry main_window;
  // This single entry is copied into every key, so all granted commands are limited to window
  // "main".
  main_window.windows = {"main"};
  main_window.local = true;
  for (const auto& group : granted_groups()) {
    for (std::string_view command : group.commands) {
      // For example, group "fs" with command "mkdir" gives "plugin:fs|mkdir", and
      // kShellVersionCommand gives "plugin:app|shell_version".
      std::string key = "plugin:" + std::string(group.plugin) + "|" + std::string(command);
      // Assignment replaces any earlier value, so a command listed twice in a group still ends
      // with exactly one entry.
      set.allowed[key] = {main_window};
    }
  }
  // The fs key is present with a default-constructed ScopeEntries, so fs has a global scope that
  // lists no patterns.
  set.global_scopes["fs"] = {};
  shell::ScopeEntries opener;
  for (std::string_view url : kOpenerUrls) opener.allow.push_back({{"url", url}});
  set.global_scopes["opener"] = std::move(opener);
  set.gates_app_commands = false;
  return set;
}

}  // namespace config
