/*
 * Turns dialog commands into DialogBackend calls and answers each call from the backend's
 * callback, which may run after handle has returned. The page script reroutes window.alert and
 * window.confirm to the message and confirm commands. Options are read leniently, so a wrong type
 * falls back to its default; only a non-object options value for open and save, or a missing or
 * non-string message, is rejected.
 */
#include "shell/plugins/dialog.hpp"

#include <utility>

#include "shell/app.hpp"
#include "shell/plugins/args.hpp"
#include "shell/plugins/scopes.hpp"

namespace shell {

namespace {

using plugin_args::Args;
using plugin_args::optional_bool;
using plugin_args::optional_string;

// confirm becomes async, so the page gets a promise of the boolean rather than a synchronous
// answer; alert does not wait for its call.
constexpr const char* kPageScript = R"JS((function () {
  window.alert = function (message) {
    window.__SHELL__.invoke('plugin:dialog|message', { message: String(message) });
  };
  window.confirm = async function (message) {
    return window.__SHELL__.invoke('plugin:dialog|confirm', { message: String(message) });
  };
})();
)JS";

// An absent, non-string or unknown kind falls back to info.
MessageDialogOptions::Kind kind_of(const nlohmann::json& args) {
  auto kind = optional_string(args, "kind");
  if (kind == "warning") return MessageDialogOptions::Kind::kWarning;
  if (kind == "error") return MessageDialogOptions::Kind::kError;
  return MessageDialogOptions::Kind::kInfo;
}

// Each array element gives one filter, even one that is no object (then with an empty name and no
// extensions); non-string extensions are dropped.
std::vector<FileFilterSpec> filters_of(const nlohmann::json& options) {
  std::vector<FileFilterSpec> filters;
  if (!options.contains("filters") || !options["filters"].is_array()) return filters;
  for (const auto& item : options["filters"]) {
    FileFilterSpec filter;
    filter.name = optional_string(item, "name").value_or("");
    if (item.contains("extensions") && item["extensions"].is_array()) {
      for (const auto& extension : item["extensions"]) {
        if (extension.is_string()) filter.extensions.push_back(extension.get<std::string>());
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

class DialogPlugin final : public Plugin {
 public:
  explicit DialogPlugin(std::shared_ptr<DialogBackend> backend) : backend_(std::move(backend)) {}

  std::string name() const override { return "dialog"; }
  std::string page_script() const override { return kPageScript; }

  // A backend passed to the constructor is kept; only a null one is replaced with the GTK dialogs.
  std::optional<std::string> setup(App& app) override {
    app_ = &app;
    if (!backend_) backend_ = make_gtk_dialog_backend();
    return std::nullopt;
  }

  bool handle(std::string_view cmd, Invoke&& invoke, const CallSource& source) override {
    // With no app the dialog gets no parent window.
    void* parent = app_ ? app_->native_window(source.window) : nullptr;
    if (cmd == "open" || cmd == "save") {
      choose(cmd, std::move(invoke), parent);
    } else if (cmd == "message" || cmd == "ask" || cmd == "confirm") {
      message(cmd, std::move(invoke), parent);
    } else {
      return false;
    }
    return true;
  }

 private:
  void choose(std::string_view cmd, Invoke&& invoke, void* parent) {
    Args args(cmd, invoke.payload);
    auto options = args.optional_object("options");
    if (!options) return invoke.resolver.reject(options.error());
    const nlohmann::json& given = options.value();

    FileDialogOptions dialog;
    // directory and multiple apply only to open; save ignores both, and recursive matters only for
    // a folder.
    bool directory = cmd == "open" && optional_bool(given, "directory", false);
    bool recursive = optional_bool(given, "recursive", false);
    dialog.mode = cmd == "save" ? FileDialogOptions::Mode::kSave
                  : directory   ? FileDialogOptions::Mode::kOpenFolder
                                : FileDialogOptions::Mode::kOpen;
    dialog.multiple = cmd == "open" && optional_bool(given, "multiple", false);
    dialog.title = optional_string(given, "title").value_or("");
    dialog.default_path = optional_string(given, "defaultPath");
    dialog.filters = filters_of(given);
    dialog.parent = parent;

    bool multiple = dialog.multiple;
    // Captured by value, with the resolver copied out of invoke, because the callback runs after
    // this call returns; with no app both scopes are null and skipped.
    AppScopes scopes = app_ ? app_scopes(*app_) : AppScopes{};
    InvokeResolver resolver = invoke.resolver;
    backend_->choose_files(dialog, [=](std::vector<std::string> chosen) mutable {
      if (chosen.empty()) return resolver.resolve(nullptr);
      // Both scopes hold every chosen path before the page sees one.
      for (const auto& path : chosen) {
        // The file-system scope is widened before the local-file one; a failure rejects the call,
        // and paths already allowed stay allowed.
        for (PathScope* scope : {scopes.fs.get(), scopes.local_file.get()}) {
          if (scope == nullptr) continue;
          auto added =
              directory ? scope->allow_directory(path, recursive) : scope->allow_file(path);
          if (!added) return resolver.reject(added.error());
        }
      }
      // multiple answers with the array, otherwise with the first path as a single string; a
      // cancelled dialog was answered with null above.
      if (multiple) return resolver.resolve(chosen);
      resolver.resolve(chosen.front());
    });
  }

  void message(std::string_view cmd, Invoke&& invoke, void* parent) {
    Args args(cmd, invoke.payload);
    auto text = args.string("message");
    if (!text) return invoke.resolver.reject(text.error());
    // string() only succeeds on a JSON object payload, so the variant holds JSON here.
    const nlohmann::json& given = std::get<nlohmann::json>(invoke.payload);

    MessageDialogOptions dialog;
    dialog.message = text.value();
    dialog.title = optional_string(given, "title").value_or("");
    dialog.kind = kind_of(given);
    dialog.parent = parent;
    // Each command reads its own label keys: okLabel for message, yesLabel and noLabel for ask,
    // okLabel and cancelLabel for confirm.
    if (cmd == "message") {
      dialog.buttons = MessageDialogOptions::Buttons::kOk;
      dialog.ok_label = optional_string(given, "okLabel");
    } else if (cmd == "ask") {
      dialog.buttons = MessageDialogOptions::Buttons::kYesNo;
      dialog.ok_label = optional_string(given, "yesLabel");
      dialog.cancel_label = optional_string(given, "noLabel");
    } else {
      dialog.buttons = MessageDialogOptions::Buttons::kOkCancel;
      dialog.ok_label = optional_string(given, "okLabel");
      dialog.cancel_label = optional_string(given, "cancelLabel");
    }
    // message answers null whatever the user did; ask and confirm answer whether the user
    // accepted.
    bool answers_choice = cmd != "message";
    InvokeResolver resolver = invoke.resolver;
    backend_->show_message(dialog, [=](bool accepted) mutable {
      if (answers_choice) return resolver.resolve(accepted);
      resolver.resolve(nullptr);
    });
  }

  std::shared_ptr<DialogBackend> backend_;
  App* app_ = nullptr;
};

}  // namespace

std::string dialog_page_script() {
  return kPageScript;
}

std::unique_ptr<Plugin> make_dialog_plugin(std::shared_ptr<DialogBackend> backend) {
  return std::make_unique<DialogPlugin>(std::move(backend));
}

}  // namespace shell
