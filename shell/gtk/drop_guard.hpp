#pragma once

// File drops on a window: local files reach the application, anything else is refused before
// WebKit sees it.

#include <gtk/gtk.h>

namespace shell {

class App;

// Where the drops on a window go: the application (none when the window takes no drops) and
// the web view, in whose coordinates drop positions are given.
struct DropTarget {
  App* app = nullptr;
  GtkWidget* view = nullptr;
};

// Takes every drop on `widget`: local files go to target->app's file_drop; links, URLs and
// text are refused. `target` must outlive the widget.
void take_drops(GtkWidget* widget, DropTarget* target);

}  // namespace shell
