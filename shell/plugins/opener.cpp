/*
 * Handles open_url and reveal_item_in_dir by passing a URI to a launcher, and can inject a page
 * script that sends new-window link clicks to open_url. open_url is judged against the global
 * "opener" scope, with deny entries checked first. reveal_item_in_dir turns a path into a
 * percent-encoded file URI of its folder. The launcher given at construction is kept unless empty,
 * in which case setup installs launch_default_for_uri; a launcher's error string becomes the
 * command's rejection.
 */
#include "shell/plugins/opener.hpp"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/plugins/args.hpp"
#include "shell/scope.hpp"

namespace shell {

namespace {

// Acts only on unprevented primary-button clicks without Meta or Alt that would open a new tab or
// window (_blank, or Ctrl or Shift held) on http, https, mailto or tel links. It cancels the
// page's navigation and invokes open_url instead, where the scope still applies.
constexpr const char* kLinkClickScript = R"JS((function () {
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(function (node) {
      return node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A';
    });
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch (e) {
      return;
    }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) === -1) return;
    event.preventDefault();
    window.__SHELL__.invoke('plugin:opener|open_url', { url: url.href });
  });
})();
)JS";

// A URL entry matches when the glob of its "url" value matches the whole URL under the
// default options (case-sensitive, "*" also matching "/").
bool entry_matches(const nlohmann::json& entry, const std::string& url) {
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return false;
  return GlobPattern(entry["url"].get<std::string>()).matches(url, GlobOptions{});
}

// Deny wins: a URL matching both lists is refused. With no matching allow entry, and so also with
// no authority (an empty scope), every URL is refused.
bool url_allowed(const std::vector<nlohmann::json>& allow, const std::vector<nlohmann::json>& deny,
                 const std::string& url) {
  for (const auto& entry : deny) {
    if (entry_matches(entry, url)) return false;
  }
  for (const auto& entry : allow) {
    if (entry_matches(entry, url)) return true;
  }
  return false;
}

// When the path is not an existing directory (a file, or nothing at all), its parent is used:
// "/home/a/b.txt" becomes "/home/a", while "b.txt" and "/x" become "/".
std::string file_uri_of_folder(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string folder = path;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos || slash == 0 ? "/" : folder.substr(0, slash);
  }
  std::string uri = "file://";
  // Bytes outside letters, digits and "/-_.~" are percent-encoded in uppercase hex: a space
  // becomes %20, and the UTF-8 bytes C3 A9 become %C3%A9.
  for (unsigned char c : folder) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

class OpenerPlugin final : public Plugin {
 public:
  OpenerPlugin(bool open_links, UriLauncher launcher)
      : open_links_(open_links), launcher_(std::move(launcher)) {}

  std::string name() const override { return "opener"; }
  // With open_links off, the plugin adds no script to the page.
  std::string page_script() const override { return open_links_ ? kLinkClickScript : ""; }

  std::optional<std::string> setup(App& app) override {
    app_ = &app;
    // An empty launcher is filled here, so it is set before any command can run after setup.
    if (!launcher_) launcher_ = launch_default_for_uri;
    return std::nullopt;
  }

  bool handle(std::string_view cmd, Invoke&& invoke, const CallSource&) override {
    plugin_args::Args args(cmd, invoke.payload);
    if (cmd == "open_url") {
      auto url = args.string("url");
      if (!url) return invoke.resolver.reject(url.error()), true;
      ScopeEntries entries = scope();
      if (!url_allowed(entries.allow, entries.deny, url.value())) {
        invoke.resolver.reject("Not allowed to open url " + url.value());
        return true;
      }
      answer(invoke.resolver, launcher_(url.value()));
      return true;
    }
    if (cmd == "reveal_item_in_dir") {
      auto path = args.string("path");
      if (!path) return invoke.resolver.reject(path.error()), true;
      answer(invoke.resolver, launcher_(file_uri_of_folder(path.value())));
      return true;
    }
    return false;
  }

 private:
  ScopeEntries scope() const {
    if (app_ == nullptr || !app_->context().authority) return {};
    return app_->context().authority->global_scope("opener");
  }

  // A launcher's error string rejects the call; no error resolves it with null.
  static void answer(InvokeResolver& resolver, const std::optional<std::string>& error) {
    if (error) {
      resolver.reject(*error);
    } else {
      resolver.resolve(nullptr);
    }
  }

  bool open_links_;
  UriLauncher launcher_;
  App* app_ = nullptr;
};

}  // namespace

// Returns the script whatever the open_links flag of any plugin.
std::string link_click_script() {
  return kLinkClickScript;
}

std::unique_ptr<Plugin> make_opener_plugin(bool open_links, UriLauncher launcher) {
  return std::make_unique<OpenerPlugin>(open_links, std::move(launcher));
}

}  // namespace shell
