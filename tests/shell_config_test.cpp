// The application context assembled from compiled-in constants.

#include <gtest/gtest.h>

#include "config/context.hpp"

shell::AssetDescriptor fixture_page_assets();

namespace {

TEST(ApplicationContext, HoldsTheProgramsConstants) {
  // Built from the fixture page's assets, the same context the routing tests use.
  shell::AppContext ctx =
      config::build_application_context(shell::EmbeddedAssets(fixture_page_assets()));
  const shell::AppConfig& c = ctx.config;
  EXPECT_EQ(c.product_name, "Marvoquelin");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "com.tovak.marvoquelin");

  ASSERT_EQ(c.windows.size(), 1u);
  const shell::WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Marvoquelin");
  EXPECT_EQ(w.width, 800.0);
  EXPECT_EQ(w.height, 950.0);
  // Every window flag listed here must be on. A failure reports only the value, not the flag's
  // name.
  for (bool on :
       {w.create, w.drag_drop_enabled, w.resizable, w.maximizable, w.minimizable, w.closable,
        w.focus, w.focusable, w.visible, w.decorations, w.shadow, w.allow_link_preview}) {
    EXPECT_TRUE(on);
  }
  for (bool off :
       {w.center, w.fullscreen, w.transparent, w.maximized, w.always_on_bottom, w.always_on_top,
        w.visible_on_all_workspaces, w.content_protected, w.skip_taskbar, w.hidden_title,
        w.accept_first_mouse, w.incognito, w.zoom_hotkeys_enabled, w.browser_extensions_enabled,
        w.use_https_scheme, w.disable_input_accessory_view, w.javascript_disabled}) {
    EXPECT_FALSE(off);
  }
  // Position, size limits, user agent, theme, devtools, background and parent must all be unset or
  // zero.
  EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.max_width || w.max_height);
  EXPECT_FALSE(w.user_agent || w.theme || w.devtools || w.background_color || w.parent);
  EXPECT_EQ(w.title_bar_style, shell::TitleBarStyle::kVisible);

  EXPECT_EQ(c.security.csp,
            "default-src 'self' 'unsafe-inline' 'unsafe-eval' asset: http://asset.localhost "
            "https://asset.localhost blob: data:;");
  EXPECT_FALSE(c.security.dev_csp);
  EXPECT_TRUE(c.security.disable_csp_modification.empty());
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_TRUE(c.security.headers.empty());
  EXPECT_TRUE(c.security.capabilities.empty());
  EXPECT_FALSE(c.security.asset_protocol.enable);
  EXPECT_EQ(c.security.asset_protocol.scope, std::vector<std::string>{"**"});
  EXPECT_FALSE(c.tray_icon || c.with_global_shell || c.macos_private_api || c.enable_gtk_app_id);

  ASSERT_TRUE(c.build.dev_url);
  // The dev URL is parsed: to_string adds the trailing "/", and the port is kept as a number.
  EXPECT_EQ(c.build.dev_url->to_string(), "http://localhost:1420/");
  EXPECT_EQ(c.build.dev_url->port, 1420);
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  EXPECT_TRUE(c.plugins.empty());

  EXPECT_EQ(ctx.package_info.name, "Marvoquelin");
  // The version "0.1.0" parses with no pre-release and no build parts.
  EXPECT_EQ(ctx.package_info.version, (shell::Version{0, 1, 0, "", ""}));
  EXPECT_EQ(ctx.package_info.authors, "you");
  EXPECT_EQ(ctx.package_info.crate_name, "marvoquelin");
  EXPECT_FALSE(ctx.package_info.description.empty());

  ASSERT_TRUE(ctx.assets);
  EXPECT_TRUE(ctx.assets->get("/index.html"));
  ASSERT_TRUE(ctx.authority);
  // The authority grants the dialog's open command to the main window on the app page, the grant
  // the routing tests depend on.
  EXPECT_TRUE(ctx.authority->resolve_access(
      "plugin:dialog|open",
      shell::CallSource{"main", "main",
                        shell::CallOrigin::from_url("app://localhost/index.html")}));

  // The window icon: 32 x 32 RGBA in the program image, transparent corners, a drawn badge.
  const shell::Icon& icon = ctx.default_window_icon;
  EXPECT_EQ(icon.rgba, config::kWindowIconRgba);
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // Byte 3 is the alpha of the top-left pixel, and the last byte is the alpha of the bottom-right
  // pixel.
  EXPECT_EQ(icon.rgba[3], 0);
  EXPECT_EQ(icon.rgba[32 * 32 * 4 - 1], 0);
  int opaque = 0;
  // Steps over the alpha byte of each of the 1024 pixels; more than 50 nearly opaque pixels shows
  // the badge is drawn.
  for (int i = 3; i < 32 * 32 * 4; i += 4) opaque += icon.rgba[i] > 200;
  EXPECT_GT(opaque, 50);
}

TEST(Version, ParsesSemanticVersions) {
  auto v = shell::Version::parse("1.22.333-beta.2+build.7");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value(), (shell::Version{1, 22, 333, "beta.2", "build.7"}));
  EXPECT_EQ(v.value().to_string(), "1.22.333-beta.2+build.7");
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-a..b", " 1.2.3"}) {
    auto r = shell::Version::parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("invalid version: ") + bad);
  }
}

TEST(Url, ParsesAbsoluteUrls) {
  auto u = shell::Url::parse("HTTP://LocalHost:1420");
  ASSERT_TRUE(u.ok());
  // The scheme and host are lowercased, and an empty path becomes "/".
  EXPECT_EQ(u.value(), (shell::Url{"http", "localhost", 1420, "/"}));
  EXPECT_EQ(shell::Url::parse("https://a.b/c/d").value().to_string(), "https://a.b/c/d");
  // Rejected: no input, no scheme, an empty host (with and without a port), a port above 65535, a
  // non-numeric port, and a space in the scheme.
  for (const char* bad : {"", "localhost:1420", "http://", "http://:80/", "http://a:99999/",
                          "http://a:x/", "ht tp://a/"}) {
    auto r = shell::Url::parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("invalid URL: ") + bad);
  }
}

}  // namespace
