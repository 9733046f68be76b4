#pragma once

// The link opener: open_url hands a URL within the plugin's scope to the system's handler;
// reveal_item_in_dir shows a path's folder in the file manager. With its option on, a page
// script sends clicked links (target "_blank", or ctrl/shift held) to open_url.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/plugin.hpp"

namespace shell {

// Opens a URI with the system's default handler; the error text on failure.
using UriLauncher = std::function<std::optional<std::string>(const std::string& uri)>;

// g_app_info_launch_default_for_uri (shell/gtk/launch.cpp).
std::optional<std::string> launch_default_for_uri(const std::string& uri);

// With no launcher given, the system's handler.
std::unique_ptr<Plugin> make_opener_plugin(bool open_links, UriLauncher launcher = nullptr);

// The link-click page script.
std::string link_click_script();

}  // namespace shell
