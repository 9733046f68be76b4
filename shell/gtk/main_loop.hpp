#pragma once

// Hand-over to the GTK main loop, the only thread that touches GTK and WebKit objects.

#include <glib.h>

#include <functional>
#include <utility>

namespace shell {

// Runs a task on the main loop (at once when called there). Any thread.
inline void invoke_on_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace shell
