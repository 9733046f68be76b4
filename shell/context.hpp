#pragma once

// The application context: the one record the shell builds the running application from.
// config/ assembles it (build_application_context); the shell owns it afterwards.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/acl.hpp"
#include "shell/assets.hpp"
#include "shell/invoke.hpp"

namespace shell {

// A parsed absolute URL: scheme://host[:port]path. Enough for the development server address.
struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "/" at least

  static marvoquelin::Result<Url, std::string> parse(std::string_view text);
  std::string to_string() const;
  friend bool operator==(const Url&, const Url&) = default;
};

// A semantic version: major.minor.patch[-pre][+build].
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;

  static marvoquelin::Result<Version, std::string> parse(std::string_view text);
  std::string to_string() const;
  friend bool operator==(const Version&, const Version&) = default;
};

enum class TitleBarStyle { kVisible, kTransparent, kOverlay };
enum class ScrollBarStyle { kDefault, kFluentOverlay };

// One window of the configuration. Defaults are the shell's own.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a page path of the app scheme
  std::string title;
  double width = 800.0;
  double height = 600.0;

  bool create = true;
  bool drag_drop_enabled = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool allow_link_preview = true;

  bool center = false;
  bool fullscreen = false;
  bool transparent = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool disable_input_accessory_view = false;
  bool javascript_disabled = false;

  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<bool> prevent_overflow;
  std::optional<std::string> user_agent;
  std::optional<std::string> window_classname;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
  std::optional<std::string> data_store_identifier;
  std::optional<std::string> theme;  // unset: follow the system
  std::optional<bool> background_throttling;
  std::optional<bool> devtools;
  std::optional<std::uint32_t> background_color;

  TitleBarStyle title_bar_style = TitleBarStyle::kVisible;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::kDefault;
};

// The local-file URL scheme's configuration.
struct AssetProtocolConfig {
  bool enable = false;  // not consulted: the scheme is always served
  std::vector<std::string> scope;
};

struct SecurityConfig {
  std::string csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  // Directives the shell must not extend with nonces and hashes; empty: every one may be.
  std::vector<std::string> disable_csp_modification;
  std::vector<std::pair<std::string, std::string>> headers;
  bool isolation_pattern = false;
  std::vector<std::string> capabilities;
  AssetProtocolConfig asset_protocol;
};

struct BuildConfig {
  std::optional<Url> dev_url;
  std::string frontend_dist;
};

struct BundleConfig {
  std::vector<std::string> icons;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool tray_icon = false;
  bool with_global_shell = false;
  bool macos_private_api = false;
  bool enable_gtk_app_id = false;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, nlohmann::json> plugins;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// Raw 8-bit RGBA pixels, straight alpha, rows from the top; points into the program image.
struct Icon {
  const std::uint8_t* rgba = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  Icon default_window_icon;
  std::shared_ptr<const RuntimeAuthority> authority;  // null: every plugin call is refused
  std::unique_ptr<AssetSet> assets;
};

}  // namespace shell
