#include "shell/gtk/drop_guard.hpp"

#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/file_uri.hpp"

namespace shell {

namespace {

// File drops: the page's own drop event carries no paths, so the native side takes every drop
// on the web view and on the menu bar. Local files reach the page as the file-drop event; any
// other drop (a link, a URL, text, a file of another host) is refused before WebKit sees it, so
// it never navigates.
bool offers_uri_list(GdkDragContext* ctx) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  gdk_drag_status(ctx, offers_uri_list(ctx) ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0),
                  time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (offers_uri_list(ctx)) {
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  } else {
    gtk_drag_finish(ctx, FALSE, FALSE, time);
  }
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* target = static_cast<DropTarget*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // Only files of this machine: a file URI with another host names that machine's file.
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = list; *uri; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  std::vector<std::string> paths = local_paths_of_uris(uris);
  bool delivered = target->app && !paths.empty();
  gtk_drag_finish(ctx, delivered, FALSE, time);
  if (!delivered) return;
  gint view_x = x, view_y = y;
  if (widget != target->view) {
    gtk_widget_translate_coordinates(widget, target->view, x, y, &view_x, &view_y);
  }
  target->app->file_drop(paths, view_x, view_y);
}

}  // namespace

void take_drops(GtkWidget* widget, DropTarget* target) {
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), target);
}

}  // namespace shell
