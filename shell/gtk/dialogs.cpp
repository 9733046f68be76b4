// The dialog plugin's native dialogs over GTK 3: GtkFileChooserDialog for open and save,
// GtkMessageDialog for message boxes. Both are shown without blocking the main loop.

#include <gtk/gtk.h>

#include <cctype>

#include "shell/gtk/dialogs.hpp"

namespace shell {

namespace {

// GtkFileFilter patterns compare case-sensitively: spell every letter as a class of both
// cases ("mp3" -> "*.[mM][pP]3") and escape glob characters.
std::string extension_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) && u < 0x80) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// The file dialog's accept button: a GtkButton that clicks as soon as it is activated. A plain
// GtkButton activated from the keyboard (Return in the location field, a double-clicked file)
// first shows itself pressed for 250 ms, and the file chooser activates its accept button twice
// for one answer: once to ask, and again when it has looked up the typed path.
GType accept_button_type() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_BUTTON, "ShellAcceptButton", sizeof(GtkButtonClass),
      [](gpointer klass, gpointer) {
        GTK_BUTTON_CLASS(klass)->activate = [](GtkButton* button) { gtk_button_clicked(button); };
      },
      sizeof(GtkButton), nullptr, G_TYPE_FLAG_NONE);
  return type;
}

struct FileDialogState {
  std::function<void(std::vector<std::string>)> done;
};

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<FileDialogState*>(data);
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      chosen.emplace_back(static_cast<char*>(item->data));
    }
    g_slist_free_full(files, g_free);
  }
  auto done = std::move(state->done);
  g_signal_handlers_disconnect_by_data(dialog, state);
  delete state;
  // The chooser still works on its widgets after the response (it notes the chosen file among
  // the recent ones), so the dialog is destroyed once that is done.
  gtk_widget_hide(GTK_WIDGET(dialog));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer widget) -> gboolean {
        gtk_widget_destroy(static_cast<GtkWidget*>(widget));
        return G_SOURCE_REMOVE;
      },
      dialog, nullptr);
  done(std::move(chosen));
}

struct MessageDialogState {
  std::function<void(bool)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<MessageDialogState*>(data);
  auto done = std::move(state->done);
  delete state;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

class GtkDialogBackend final : public DialogBackend {
 public:
  void choose_files(const FileDialogOptions& options,
                    std::function<void(std::vector<std::string>)> done) override {
    using Mode = FileDialogOptions::Mode;
    GtkFileChooserAction action = options.mode == Mode::kSave ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.mode == Mode::kOpenFolder
                                      ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = !options.title.empty()              ? options.title
                        : options.mode == Mode::kSave       ? "Save File"
                        : options.mode == Mode::kOpenFolder ? "Open Folder"
                                                            : "Open File";
    // What GtkFileChooserNative shows on this desktop, with an accept button that answers at once.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), options.parent ? GTK_WINDOW(options.parent) : nullptr, action, "_Cancel",
        GTK_RESPONSE_CANCEL, nullptr);
    GtkWidget* accept = GTK_WIDGET(
        g_object_new(accept_button_type(), "label", options.mode == Mode::kSave ? "_Save" : "_Open",
                     "use-underline", TRUE, "can-default", TRUE, nullptr));
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), accept, GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    if (options.mode == Mode::kSave) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& spec : options.filters) {
      gtk_file_chooser_add_filter(chooser, make_file_filter(spec));  // takes the reference
    }
    if (options.default_path) apply_default_path(chooser, options);

    auto* state = new FileDialogState{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), state);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);
  }

  void show_message(const MessageDialogOptions& options, std::function<void(bool)> done) override {
    using Kind = MessageDialogOptions::Kind;
    using Buttons = MessageDialogOptions::Buttons;
    GtkMessageType type = options.kind == Kind::kError     ? GTK_MESSAGE_ERROR
                          : options.kind == Kind::kWarning ? GTK_MESSAGE_WARNING
                                                           : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(
        options.parent ? GTK_WINDOW(options.parent) : nullptr, GTK_DIALOG_MODAL, type,
        GTK_BUTTONS_NONE, "%s", options.message.c_str());
    if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    GtkDialog* box = GTK_DIALOG(dialog);
    switch (options.buttons) {
      case Buttons::kOk:
        gtk_dialog_add_button(box, options.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
        break;
      case Buttons::kOkCancel:
        gtk_dialog_add_button(box, options.cancel_label.value_or("_Cancel").c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(box, options.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(box, GTK_RESPONSE_OK);
        break;
      case Buttons::kYesNo:
        gtk_dialog_add_button(box, options.cancel_label.value_or("_No").c_str(), GTK_RESPONSE_NO);
        gtk_dialog_add_button(box, options.ok_label.value_or("_Yes").c_str(), GTK_RESPONSE_YES);
        gtk_dialog_set_default_response(box, GTK_RESPONSE_YES);
        break;
    }
    auto* state = new MessageDialogState{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
    gtk_widget_show_all(dialog);
  }

 private:
  static void apply_default_path(GtkFileChooser* chooser, const FileDialogOptions& options) {
    const std::string& path = *options.default_path;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (options.mode == FileDialogOptions::Mode::kSave) {
      gchar* folder = g_path_get_dirname(path.c_str());
      gchar* base = g_path_get_basename(path.c_str());
      if (g_file_test(folder, G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, folder);
      }
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(folder);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
};

}  // namespace

GtkFileFilter* make_file_filter(const FileFilterSpec& spec) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, spec.name.c_str());
  for (const auto& extension : spec.extensions) {
    gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
  }
  return filter;
}

std::shared_ptr<DialogBackend> make_gtk_dialog_backend() {
  return std::make_shared<GtkDialogBackend>();
}

}  // namespace shell
