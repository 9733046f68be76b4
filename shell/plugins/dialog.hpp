#pragma once

// The dialog plugin: native open and save dialogs and message boxes (open, save, message,
// ask, confirm), and the page script that turns window.alert and window.confirm into them.
// Files the user chooses are added to the file-system scope, then to the local-file scope,
// before the call is answered.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace shell {

struct FileFilterSpec {
  std::string name;
  std::vector<std::string> extensions;  // without dots; letters match without regard to case
};

struct FileDialogOptions {
  enum class Mode { kOpen, kOpenFolder, kSave };
  Mode mode = Mode::kOpen;
  bool multiple = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilterSpec> filters;
  void* parent = nullptr;  // GtkWindow*
};

struct MessageDialogOptions {
  enum class Kind { kInfo, kWarning, kError };
  enum class Buttons { kOk, kOkCancel, kYesNo };
  std::string title;
  std::string message;
  Kind kind = Kind::kInfo;
  Buttons buttons = Buttons::kOk;
  std::optional<std::string> ok_label;      // the accepting button
  std::optional<std::string> cancel_label;  // the refusing button
  void* parent = nullptr;                   // GtkWindow*
};

// Shows the dialogs. Called on the main loop; `done` runs once, on the main loop.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // `done` gets the chosen paths; none when the user cancelled.
  virtual void choose_files(const FileDialogOptions& options,
                            std::function<void(std::vector<std::string>)> done) = 0;
  // `done` gets whether the user accepted (OK or Yes).
  virtual void show_message(const MessageDialogOptions& options,
                            std::function<void(bool)> done) = 0;
};

// The GTK dialogs (shell/gtk/dialogs.cpp).
std::shared_ptr<DialogBackend> make_gtk_dialog_backend();

// With no backend given, the GTK dialogs.
std::unique_ptr<Plugin> make_dialog_plugin(std::shared_ptr<DialogBackend> backend = nullptr);

// The page script of the dialog plugin.
std::string dialog_page_script();

}  // namespace shell
