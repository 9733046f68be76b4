#pragma once

// GTK parts of the dialog plugin that tests reach directly.

#include <gtk/gtk.h>

#include "shell/plugins/dialog.hpp"

namespace shell {

// A named filter whose extensions match without regard to ASCII case. Floating reference.
GtkFileFilter* make_file_filter(const FileFilterSpec& spec);

}  // namespace shell
