/*
 * Builds the shell's application context from fixed values: the "main" window description from
 * main_window, product and package metadata, security settings around kContentSecurityPolicy,
 * build paths, bundle icons, the permission authority and the 32 x 32 default icon. Text values
 * such as the dev URL and the version go through parsed, which turns a failed parse into
 * std::runtime_error, so build_application_context either returns a complete context or throws.
 * The embedded assets passed in end up owned by the context.
 */
#include "config/context.hpp"

#include <stdexcept>
#include <utility>

#include "config/permissions.hpp"

namespace config {

namespace {

// Describes the single window, which loads index.html at 800 by 950. Every flag is set explicitly,
// so the window's behaviour does not rest on WindowConfig's defaults.
shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Marvoquelin";
  w.width = 800.0;
  w.height = 950.0;

  w.create = true;
  w.drag_drop_enabled = true;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.focus = true;
  w.focusable = true;
  w.visible = true;
  w.decorations = true;
  w.shadow = true;
  w.allow_link_preview = true;

  w.center = false;
  w.fullscreen = false;
  w.transparent = false;
  w.maximized = false;
  w.always_on_bottom = false;
  w.always_on_top = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.hidden_title = false;
  w.accept_first_mouse = false;
  w.incognito = false;
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.disable_input_accessory_view = false;
  w.javascript_disabled = false;

  // Position, size limits and the rest stay unset: the system places the window.
  w.title_bar_style = shell::TitleBarStyle::kVisible;
  w.scroll_bar_style = shell::ScrollBarStyle::kDefault;
  return w;
}

// Unwraps a parse result by moving its value out; the error text of a failed result becomes the
// std::runtime_error message.
template <class T>
T parsed(marvoquelin::Result<T, std::string> result) {
  if (!result.ok()) throw std::runtime_error(result.error());
  return std::move(result).value();
}

}  // namespace

std::shared_ptr<const shell::RuntimeAuthority> make_runtime_authority() {
  // Each call wraps a newly built permission set, because resolved_permission_set constructs its
  // set on every call.
  return std::make_shared<const shell::RuntimeAuthority>(resolved_permission_set());
}

shell::AppContext build_application_context(shell::EmbeddedAssets assets) {
  shell::AppContext context;
  shell::AppConfig& c = context.config;

  c.product_name = "Marvoquelin";
  c.version = "0.1.0";
  c.identifier = "com.tovak.marvoquelin";

  c.windows.push_back(main_window());

  c.security.csp = kContentSecurityPolicy;
  c.security.dev_csp = std::nullopt;
  c.security.disable_csp_modification = {};  // the shell may extend every directive
  c.security.freeze_prototype = false;
  c.security.headers = {};
  c.security.isolation_pattern = false;
  c.security.capabilities = {};
  c.security.asset_protocol.enable = false;
  c.security.asset_protocol.scope = {"**"};

  c.tray_icon = false;
  c.with_global_shell = false;
  c.macos_private_api = false;
  c.enable_gtk_app_id = false;

  // The URL is parsed at run time, so a malformed literal throws here rather than failing the
  // build.
  c.build.dev_url = parsed(shell::Url::parse("http://localhost:1420/"));
  c.build.frontend_dist = "../dist";

  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};

  c.plugins = {};

  // The context takes ownership of the asset set through a unique_ptr.
  context.assets = std::make_unique<shell::EmbeddedAssets>(std::move(assets));

  context.package_info.name = "Marvoquelin";
  context.package_info.version = parsed(shell::Version::parse("0.1.0"));
  context.package_info.authors = "you";
  context.package_info.description =
      "A practice tool for musicians who learn recorded music by ear";
  context.package_info.crate_name = "marvoquelin";

  context.authority = make_runtime_authority();

  // The width and height must agree with kWindowIconRgba's 32 * 32 * 4 bytes, one RGBA quadruple
  // per pixel.
  context.default_window_icon = {kWindowIconRgba, 32, 32};
  return context;
}

}  // namespace config
