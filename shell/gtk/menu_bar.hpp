#pragma once

// Renders a menu model as a GTK menu bar.

#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "shell/menu.hpp"

namespace shell {

// Builds the bar; accelerators go into `accel`; `activate` runs for every item chosen.
GtkWidget* build_menu_bar(const std::vector<MenuItem>& menu, GtkAccelGroup* accel,
                          std::function<void(MenuRole)> activate);

}  // namespace shell
